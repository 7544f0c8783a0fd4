#pragma once
// The few application-object services the core calls on.

// Lets pending window messages run once. Does nothing until the window installs
// a hook; batch mode never does.
void ProcessPendingMessages();
using ProcessMessagesHook = void (*)();
void SetProcessMessagesHook(ProcessMessagesHook hook);

// The application title, "quorvel": the title of every message box.
inline constexpr const char* ApplicationTitle = "quorvel";
