// Authorized Drive downloads through one google::Session against bare
// libcurl. Goal: 500 GETs of 64 KiB through the session within 1.2x of the
// same GETs made by a bare libcurl handle with the same TLS settings (one
// kept connection, HTTP/1.1, the same trusted authority), both against the
// loopback fake Google.
//
// Each iteration times the bare GETs and the session's GETs in turns of 25,
// so both see the same machine load, and reports the ratio as the counter
// "ratio" next to the counter "goal". The time column is the session's.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <string>

#include "google/fake/google.h"
#include "google/seams.h"
#include "google/session.h"

namespace {

constexpr int kGets = 500;
constexpr int kTurn = 25;
constexpr std::size_t kSize = 64 * 1024;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct Bare {
  explicit Bare(const google::fake::Google& fake, const std::string& token) : curl(curl_easy_init()) {
    curl_blob blob{const_cast<char*>(fake.ca_pem().data()), fake.ca_pem().size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 60000L);
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  ~Bare() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
  bool get(const std::string& url) {
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    return curl_easy_perform(curl) == CURLE_OK && body.size() == kSize;
  }

  CURL* curl;
  curl_slist* headers = nullptr;
  std::string body;
};

double seconds_of(const auto& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SessionGets(benchmark::State& state) {
  google::fake::Google fake;
  fake.trust();
  const std::string access = fake.grant("1//bench");
  const std::string id = fake.add_file("devices/a/1.cvn", std::string(kSize, 's'), "2026-01-01T00:00:00.000Z");
  const std::string url = fake.endpoints().files + "/" + id + "?alt=media";

  google::Token t;
  t.access_token = google::Secret::of_text(access);
  t.refresh_token = google::Secret::of_text("1//bench");
  t.expires_at = google::now() + 3600;
  google::Grant grant{"", {}, t.to_json(), nullptr};
  store::Result<google::Session> session = google::Session::open(grant, fake.endpoints(), google::standard_policy());
  Bare bare(fake, access);
  if (!session || !bare.get(url)) {
    state.SkipWithError("the fake Google did not answer");
    return;
  }

  double subject_total = 0, yardstick_total = 0;
  bool ok = true;
  for (auto _ : state) {
    // Turns of 25 GETs each way, so a burst of load elsewhere on the
    // machine falls on both sides alike.
    double s = 0;
    for (int turn = 0; turn < kGets / kTurn; ++turn) {
      yardstick_total += seconds_of([&] {
        for (int i = 0; i < kTurn; ++i) ok = bare.get(url) && ok;
      });
      s += seconds_of([&] {
        for (int i = 0; i < kTurn; ++i) {
          store::Result<google::Answer> a =
              session->request("GET", url, {}, {}, google::standard_policy().file_limit);
          ok = a && a->status == 200 && a->body.size() == kSize && ok;
        }
      });
    }
    subject_total += s;
    state.SetIterationTime(s);
  }
  if (!ok) state.SkipWithError("a GET failed");
  state.counters["ratio"] = subject_total / yardstick_total;
  state.counters["goal"] = 1.2;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kGets * static_cast<std::int64_t>(kSize));
  google::set_trusted_ca_for_testing("");
}

BENCHMARK(BM_SessionGets)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
