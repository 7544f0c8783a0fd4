/*
 * Holds the single window hook; without one, ProcessPendingMessages does nothing.
 */
#include "platform/Application.h"

#include <atomic>

namespace {
std::atomic<ProcessMessagesHook> gHook{nullptr};
}

void SetProcessMessagesHook(ProcessMessagesHook hook) {
  gHook.store(hook);
}

void ProcessPendingMessages() {
  if (auto hook = gHook.load()) hook();
}
