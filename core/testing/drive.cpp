/*
 * Gives the test process a mount namespace of its own, in which a bind mount plays the drive and a
 * lazy detach plays pulling it out.
 */
#include "core/testing/drive.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

std::string private_mounts() {
  if (::geteuid() != 0) return "making mounts needs root";
  static std::string why = [] {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no private mount namespace: ") + std::strerror(errno);
    // A new namespace can still share mount events with its parent; making the whole tree private
    // stops later mounts from spreading there.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mounts can't be made private: ") + std::strerror(errno);
    return std::string();
  }();
  return why;
}

Drive::Drive() {
  std::filesystem::create_directories(stick);
  std::filesystem::create_directories(mount_point);
  mounted = ::mount(stick.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

void Drive::pull_out() {
  if (mounted && ::umount2(mount_point.c_str(), MNT_DETACH) == 0) mounted = false;
}

}  // namespace testing_support
