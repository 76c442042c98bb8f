// corvane-share: shares a title, a link and texts as another app's share
// sheet would hand them over: the title as the item's title, the link and
// each text as an attachment, in that order.
#include "core/base/l10n.h"
#include "ext/args.h"
#include "ext/cli.h"
#include "ext/cli_out.h"
#include "ext/share.h"

namespace ext {

int run_share(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  outside::language();
  std::string missing;
  auto a = split(args, {"--title", "--link", "--text"}, missing);
  if (!a || !a->words.empty() || !a->flags.empty()) {
    return usage(err, "corvane-share [--title TITLE] [--link LINK] [--text TEXT]...");
  }
  SharedItem item;
  item.title = a->option("--title");
  if (auto link = a->option("--link")) item.attachments.push_back(Attachment{true, *link, false, std::nullopt});
  for (const auto& text : a->all("--text")) item.attachments.push_back(Attachment{false, std::nullopt, true, text});
  auto s = share(pick({item}));
  if (!s) {
    err << s.error().why << "\n";
    return 1;
  }
  out << l10n::fill("Added to today") << "\n" << *s << "\n";
  return 0;
}

}  // namespace ext
