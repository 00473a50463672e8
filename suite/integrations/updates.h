// Helpers of the update service (TVelkanManager::CheckForUpdate,
// WriteApplyScript, LaunchPendingUpdate), free so they can be tested alone.
// Pure and thread-safe.
#pragma once

#include <string>
#include <vector>

// File name of a downloaded update: slug + "_" + version + "_" + platform +
// ".bin". The version comes from the vendor's manifest, so every character
// outside A-Z a-z 0-9 . - becomes '_' (at most 64 are kept): it can never
// name another folder or carry shell syntax into the apply script.
std::string UpdateFileName(const std::string& Slug, const std::string& Version,
                           const std::string& Platform);

// `text` as one single-quoted POSIX shell word ("it's" -> 'it'\''s').
std::string ShellQuote(const std::string& text);

// The apply script for /bin/sh. It waits until process `EnginePid` has
// exited (at most about 60 s), keeps `Executable` beside itself with ".bak"
// appended, moves `NewFile` in its place (putting the old one back when that
// fails), starts the executable again with `Arguments` (the engine's own,
// so a windowless engine stays windowless) and removes `ScriptPath`. The
// restarted engine writes to the console the script inherits; when
// `LogFile` is not empty, the script and the engine append to that file
// instead. Every path and argument is quoted with ShellQuote.
std::string ApplyScriptText(const std::string& Executable, const std::string& NewFile,
                            const std::string& ScriptPath, long EnginePid,
                            const std::vector<std::string>& Arguments = {},
                            const std::string& LogFile = "");
