/*
 * Passes an icon change to the platform only when the id differs from the last one applied. One
 * mutex covers the comparison, the platform call and the update, so concurrent callers cannot
 * leave the remembered id out of step with the icon.
 */
#include "app/commands/dock_icon.h"

#include <mutex>
#include <string>

namespace app {
namespace {

std::mutex icon_mutex;
std::string last_applied;  // empty at start, so an empty id is never applied

bool plain_id(std::string_view id) {
  for (char c : id) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace

void apply_dock_icon(Platform& platform, std::string_view id) {
  std::lock_guard lock(icon_mutex);
  if (id == last_applied) return;
  if (id == "bamboo" || !plain_id(id))
    platform.set_dock_icon("");
  else
    platform.set_dock_icon(id);
  // Keeps the id as given, not the icon it led to, so "a/b" after "bamboo" sends the empty name
  // again.
  last_applied = id;
}

void forget_dock_icon() {
  std::lock_guard lock(icon_mutex);
  last_applied.clear();
}

}  // namespace app
