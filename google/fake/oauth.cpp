#include "google/fake/state.h"

namespace google::fake {

void serve_oauth(Google::State&, const httplib::Request&, httplib::Response& res) { res.status = 404; }

}  // namespace google::fake
