// Simulated devices for sync tests: each is a database and its shared
// document, running the sync round in memory (capture and publish, then
// the changes another device hands over, the clock check, the winners and
// the take-in), each step in its own immediate transaction as the engine
// runs it. Devices hand each other the document changes they have not yet
// handed that device, as frames, in whatever order a test chooses.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.h"
#include "core/sync/state/doc.h"
#include "core/testing/store_fixture.h"

namespace testing_support {

class Device {
 public:
  // A device with its own database. `synced` starts it as a device whose
  // first import is done (nothing local yet); otherwise it only gets its
  // id and imports when it first takes in.
  explicit Device(std::string id, bool synced = true);

  store::Store& store() { return s_.store(); }
  store::Connection& db() { return s_.db(); }
  const std::string& id() const { return id_; }

  // Capture, finished focus sessions and publishing until nothing waits.
  void publish();
  // Takes in everything `from` published since it last handed this
  // device anything. Answers the number of changes handed over.
  std::size_t receive(Device& from);
  // The take-in of what the document holds and the tables do not show yet
  // (with an empty batch: what earlier take-ins left).
  void take_in();
  // publish, receive from each of `others` in order, take_in.
  void round(const std::vector<Device*>& others);
  // As the engine's start: the first import to its end, then joining.
  void turn_on();

  // The page of the day as stored.
  std::string page(std::string_view date);

 private:
  void begin();
  void commit();

  std::string id_;
  TempStore s_;
  std::unique_ptr<corvane::sync::doc::Doc> doc_;
  // Heads of this device's document last handed to each device.
  std::map<std::string, std::vector<corvane::crdt::Hash>> handed_;
  bool received_ = false;
};

// Rounds among all devices until every document holds every change and a
// round changes no page: at most `limit` passes.
void settle(const std::vector<Device*>& devices, int limit = 6);

// The rows a user sees, for comparing devices: every day's page, every
// live task row (date, position, text, done, note, link), settings.
std::string visible(store::Connection& db);

}  // namespace testing_support
