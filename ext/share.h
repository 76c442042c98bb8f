// What a share becomes: of the items another app hands over, one title,
// one link and one text, and the task they make through the core. The
// core decides the task's name and link from the three.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ext/perform.h"

namespace ext {

// One attachment of a shared item: whether it offers a link or plain text,
// and what loading it gave (none when loading failed).
struct Attachment {
  bool offers_url = false;
  std::optional<std::string> url;
  bool offers_text = false;
  std::optional<std::string> text;
};

struct SharedItem {
  std::optional<std::string> title;         // its attributed title
  std::optional<std::string> content_text;  // its attributed content text
  std::vector<Attachment> attachments;
};

struct Shared {
  std::string title, link, text;
  friend bool operator==(const Shared&, const Shared&) = default;
};

// The title of the first item that has a title or content text (its title
// first); the link of the first attachment that offers one; the text of
// the first attachment that offers one, counting from the first again.
// Each is empty when absent or when loading it failed.
Shared pick(const std::vector<SharedItem>& items);

// Adds the task and answers the sentence the core said, or the failure.
Said share(const Shared& shared);

}  // namespace ext
