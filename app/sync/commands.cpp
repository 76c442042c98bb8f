// The sync family: each body copies its bound inputs into the job of its
// name and runs it (the dispatcher already runs bodies of this family on
// the blocking pool, so a long job holds no worker). The job's JSON value
// or sentence is the answer, unchanged.
#include "app/sync/commands.h"

#include "app/commands/args.h"
#include "app/commands/context.h"
#include "app/commands/table.h"
#include "app/sync/jobs.h"

namespace app {

namespace {

sync::JobArgs copy_inputs(const Spec& spec, const Args& a) {
  sync::JobArgs in;
  for (const Param& p : spec.params) {
    if (p.key == "replace") {
      in.replace = a.opt_on(p.key).value_or(false);
      continue;
    }
    const std::string& v = a.text(p.key);
    if (p.key == "carrier") in.carrier = v;
    else if (p.key == "place") in.place = v;
    else if (p.key == "device") in.device = v;
    else if (p.key == "code") in.code = v;
    else if (p.key == "words") in.words = sync::Secret::of_text(v);
  }
  return in;
}

}  // namespace

void register_sync_commands(Table& table) {
  for (std::string_view name : sync::kJobNames) {
    const Spec* spec = find_spec(name);
    table.add(name, [spec](Context& cx, const Args& a) {
      sync::JobArgs in = copy_inputs(*spec, a);
      sync::SyncApp app{cx.db, cx.shell, cx.platform, cx.state};
      sync::Job run = sync::job(spec->name);
      sync::Answered out = run(app, in);
      if (!out) return Answer::error(std::move(out).error());
      return Answer::value(std::move(*out));
    });
  }
}

}  // namespace app
