#include "fire/realtime.h"

#include <gio/gio.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

namespace tavrik {
namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kObject = "/org/freedesktop/RealtimeKit1";
// RealtimeKit answers at once or not at all; a missing daemon must not hold up the thread for long.
constexpr int kCallTimeoutMs = 1000;

// A property of RealtimeKit's object as a signed number.
std::optional<std::int64_t> rtkit_property(GDBusConnection* bus, const char* name) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kObject, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kService, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  if (reply == nullptr) {
    g_error_free(err);
    return std::nullopt;
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::optional<std::int64_t> out;
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT32))
    out = g_variant_get_int32(boxed);
  else if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT64))
    out = g_variant_get_int64(boxed);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return out;
}

// The thread RealtimeKit raised; it is put back to the normal policy should it
// ever run real-time past its soft CPU limit without blocking.
std::atomic<pid_t> raised_tid{0};

void on_cpu_limit(int) {
  const pid_t tid = raised_tid.load();
  if (tid == 0) return;
  sched_param normal{};
  syscall(SYS_sched_setscheduler, tid, SCHED_OTHER, &normal);
  static const char kLine[] = "[Tavrik] firing thread ran too long without a pause; it goes on at normal priority\n";
  (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
}

bool ask_realtimekit(int priority) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  if (bus == nullptr) {
    g_error_free(err);
    return false;
  }
  bool granted = false;
  const auto max_priority = rtkit_property(bus, "MaxRealtimePriority");
  const auto max_rttime_us = rtkit_property(bus, "RTTimeUSecMax");
  // RealtimeKit refuses a process whose real-time CPU limit is unset or
  // above its maximum. The soft limit at half of it warns (SIGXCPU) before
  // the kernel would kill the process at the hard one.
  if (max_priority && max_rttime_us && *max_priority > 0 && *max_rttime_us > 0) {
    const auto hard = static_cast<rlim_t>(*max_rttime_us);
    rlimit lim{hard / 2, hard};
    signal(SIGXCPU, on_cpu_limit);
    raised_tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (setrlimit(RLIMIT_RTTIME, &lim) == 0) {
      const auto level = static_cast<guint32>(std::clamp<std::int64_t>(priority, 1, *max_priority));
      GVariant* reply = g_dbus_connection_call_sync(
          bus, kService, kObject, kService, "MakeThreadRealtime",
          g_variant_new("(tu)", static_cast<guint64>(raised_tid.load()), level), nullptr, G_DBUS_CALL_FLAGS_NONE,
          kCallTimeoutMs, nullptr, &err);
      if (reply != nullptr) {
        granted = true;
        g_variant_unref(reply);
      } else {
        g_error_free(err);
      }
    }
    if (!granted) raised_tid = 0;
  }
  g_object_unref(bus);
  return granted;
}

}  // namespace

RealtimeGrant make_thread_realtime(int priority) {
  sched_param sp{};
  sp.sched_priority = priority;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0) return RealtimeGrant::Fifo;
  return ask_realtimekit(priority) ? RealtimeGrant::RealtimeKit : RealtimeGrant::None;
}

}  // namespace tavrik
