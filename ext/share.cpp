/*
 * Reduces shared items to one title, link and text, and adds a task from them through
 * outside::add.
 */
#include "ext/share.h"

namespace ext {

Shared pick(const std::vector<SharedItem>& items) {
  Shared out;
  for (const SharedItem& item : items) {
    if (item.title || item.content_text) {
      out.title = item.title ? *item.title : *item.content_text;
      break;
    }
  }
  // These point into `items`, in item order, and hold only while it is unchanged.
  std::vector<const Attachment*> providers;
  for (const SharedItem& item : items)
    for (const Attachment& a : item.attachments) providers.push_back(&a);
  for (const Attachment* a : providers)
    if (a->offers_url) {
      // The search ends here even when loading failed, so a later link does not take its place.
      out.link = a->url.value_or("");
      break;
    }
  for (const Attachment* a : providers)
    if (a->offers_text) {
      out.text = a->text.value_or("");
      break;
    }
  return out;
}

Said share(const Shared& shared) {
  auto added = outside::add(shared.text, shared.link, shared.title);
  if (!added) return std::move(added).error();
  return added->said;
}

}  // namespace ext
