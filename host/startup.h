// Start-up helpers of the application host: the windowless switch, the
// engine URL and the port probe, and the front-end choice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint16_t kDefaultServicePort = 19015;
inline constexpr uint16_t kUrlFallbackPort = 19000;  // a URL without a usable port
inline constexpr int kPortProbeBudgetMs = 6500;
inline constexpr int kProbePassPauseMs = 40;
inline constexpr int kPortsPerPass = 16;
inline constexpr int kServiceStartPauseMs = 80;
inline constexpr int kServiceBindBudgetMs = 10000;
inline constexpr int kWindowWidth = 1360;
inline constexpr int kWindowHeight = 850;
inline constexpr const char* kMainWindowTitle =
    "Tarovelo \xE2\x80\x94 Matatu SACCO, Boda Lease, NTSA Guard & Owner Payout Suite";
inline constexpr const char* kConsolePrefix = "[VelkanCode] Local engine listening at ";

// Remembers the process arguments (after the executable path) for
// IsHeadlessMode(). Call once from main().
void SetCommandLine(int argc, char** argv);

// True when one of the flags "--headless", "--headless-server",
// "--server-only" is given (trimmed, any letter case), else when
// VELKAN_HEADLESS is exactly "1" after upper-casing.
bool IsHeadlessMode();
bool IsHeadlessMode(const std::vector<std::string>& Args, const char* EnvValue);

// "http://127.0.0.1:%d/" of the first port in the 16-port window from the
// URL's port that accepts a TCP connection, retried for BudgetMs; Url itself
// when none answers.
std::string WaitForEngineUrl(const std::string& Url, int BudgetMs);

uint16_t PortFromUrl(const std::string& Url, uint16_t DefaultPort);

bool ProbeLocalPort(uint16_t Port);

std::string EngineUrl(uint16_t Port);

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// afterwards, so that only the waits below receive them. Call first in main.
void BlockShutdownSignals();

// Makes the application folder's working folders (data/, imports/,
// exports/, updates/, backups/) owner-only, creating the ones the engine
// always needs, sets the database files to 0600, and makes everything the
// process creates afterwards owner-only. Problems are not fatal: the engine
// still runs on a folder it cannot tighten.
void SecureAppFolder(const std::string& AppDir);

// Writes the console line and idles until SIGINT or SIGTERM arrives.
void RunHeadless(const std::string& Url);

// Hands the engine URL to a front end and returns when it has closed (or,
// in the windowless run, when a shutdown signal arrived).
void RunDesktopShell(const std::string& Title, const std::string& Url, int Width, int Height);
