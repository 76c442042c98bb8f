// Drive::get against bare libcurl. Goal: reading 300 files of 64 KiB
// through the Drive carrier within 1.3x of the same requests made by a bare
// libcurl handle: for each file the name's listing (parsed for the id) and
// the download, on a fresh connection per file, as the carrier opens one
// session per operation. Both against the loopback fake Google.
//
// Each iteration reads the files in turns of 30 each way, so both sides see
// the same machine load, and reports the ratio as the counter "ratio" next
// to the counter "goal". The time column is the carrier's.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "google/drive.h"
#include "google/fake/google.h"
#include "google/form.h"
#include "google/seams.h"

namespace {

constexpr int kFiles = 300;
constexpr int kTurn = 30;
constexpr std::size_t kSize = 64 * 1024;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string name_of(int i) { return "devices/0123456789abcdef/" + std::to_string(i + 1) + ".cvn"; }

// The carrier's two requests for one file, by hand.
bool bare_get(const google::fake::Google& fake, const std::string& token, const std::string& name) {
  CURL* curl = curl_easy_init();
  curl_blob blob{const_cast<char*>(fake.ca_pem().data()), fake.ca_pem().size(), CURL_BLOB_COPY};
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  std::string body;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  const std::string list = fake.endpoints().files + "?spaces=appDataFolder&pageSize=1000&fields=" +
                           google::encode("nextPageToken,files(id,name,createdTime)") + "&q=" +
                           google::encode("name = '" + name + "' and trashed = false");
  curl_easy_setopt(curl, CURLOPT_URL, list.c_str());
  bool ok = curl_easy_perform(curl) == CURLE_OK;
  std::string id;
  if (ok) {
    const nlohmann::json page = nlohmann::json::parse(body, nullptr, false);
    ok = page.is_object() && page.contains("files") && page["files"].size() == 1;
    if (ok) id = page["files"][0].value("id", "");
  }
  if (ok) {
    body.clear();
    const std::string media = fake.endpoints().files + "/" + google::encode(id) + "?alt=media";
    curl_easy_setopt(curl, CURLOPT_URL, media.c_str());
    ok = curl_easy_perform(curl) == CURLE_OK && body.size() == kSize;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return ok;
}

double seconds_of(const auto& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DriveGets(benchmark::State& state) {
  setenv("no_proxy", "127.0.0.1", 1);
  google::fake::Google fake;
  const std::string access = fake.grant("1//bench");
  for (int i = 0; i < kFiles; ++i) fake.add_file(name_of(i), std::string(kSize, static_cast<char>('a' + i % 26)), "2026-01-01T00:00:00.000Z");

  google::Token t;
  t.access_token = google::Secret::of_text(access);
  t.refresh_token = google::Secret::of_text("1//bench");
  t.expires_at = google::now() + 3600;
  google::Drive drive(google::Grant{"", {}, t.to_json(), nullptr}, fake.endpoints(), google::standard_policy(),
                      fake.ca_pem());
  store::Result<std::optional<corvane::sync::Bytes>> first = drive.get(name_of(0));
  if (!first || !*first || !bare_get(fake, access, name_of(0))) {
    state.SkipWithError("the fake Google did not answer");
    return;
  }

  double subject_total = 0, yardstick_total = 0;
  bool ok = true;
  for (auto _ : state) {
    double s = 0;
    for (int turn = 0; turn < kFiles / kTurn; ++turn) {
      yardstick_total += seconds_of([&] {
        for (int i = turn * kTurn; i < (turn + 1) * kTurn; ++i) ok = bare_get(fake, access, name_of(i)) && ok;
      });
      s += seconds_of([&] {
        for (int i = turn * kTurn; i < (turn + 1) * kTurn; ++i) {
          store::Result<std::optional<corvane::sync::Bytes>> got = drive.get(name_of(i));
          ok = got && *got && (*got)->size() == kSize && ok;
        }
      });
    }
    subject_total += s;
    state.SetIterationTime(s);
  }
  if (!ok) state.SkipWithError("a get failed");
  state.counters["ratio"] = subject_total / yardstick_total;
  state.counters["goal"] = 1.3;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * static_cast<std::int64_t>(kSize));
}

BENCHMARK(BM_DriveGets)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
