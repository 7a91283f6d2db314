#pragma once
// Every limit of the service and the constants several folders share, one
// line each (README's "Limits" table lists the same figures; a test reads
// the table and checks each row against these).
//
// Size limits keep one site, script or run from exhausting the memory
// or the flash of a small router. Those with a variable have a built-in
// default that an environment variable replaces: a count of bytes, optionally followed by K,
// M or G (KiB, MiB, GiB; "KiB", "MiB", "GiB" and a trailing "B" are read as
// well). An unset, empty, unreadable or non-positive value gives the default.
// The variable is read on every call, so a changed value applies to the next
// request or write. Thread-safe while nothing changes the environment.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace config {

// --- connections and requests ---------------------------------------------
// Connections of one client (an IPv4 /24 or IPv6 /64; loopback not counted).
inline constexpr int kMaxPerClient = 128;
// Connections served at once, all clients together.
inline constexpr int kMaxConnections = 768;
// Seconds a connection may wait with no request under way (new or kept alive).
inline constexpr int kIdleSeconds = 5;
// Seconds a request's headers may take after its request line.
inline constexpr int kHeaderSeconds = 10;
// Memory of one connection in the HTTP library: request line, headers, read buffer
// (about 10 KiB of headers fit); a kept-alive connection holds all of it while it waits.
inline constexpr size_t kConnectionMemory = 12 * 1024;
// Seconds a body may go without a byte before its connection ends.
inline constexpr int kBodyIdleSeconds = 15;
// Seconds a body may take before it must be whole (JSON) or keep the rate below (uploads).
inline constexpr int kBodyGraceSeconds = 15;
// Least average rate of an upload past kBodyGraceSeconds, in bytes per second.
inline constexpr uint64_t kMinUploadRate = 4 * 1024;
// Body of a request on the open routes, or of a caller not logged in.
inline constexpr size_t kMaxAnonymousBody = 64 * 1024;
// JSON body of a logged-in caller (files come as multipart forms, streamed to disk).
inline constexpr size_t kMaxJsonBody = 1024 * 1024;
// Deepest nesting of a JSON body's arrays and objects.
inline constexpr size_t kMaxJsonDepth = 64;
// A multipart upload of a logged-in caller.
inline constexpr size_t kMaxUpload = 512u * 1024 * 1024;
// A header line of one part of a multipart form.
inline constexpr size_t kMaxPartHeader = 8 * 1024;
// Workers that run handlers, at most (none kept when idle).
inline constexpr size_t kMaxWorkers = 16;
// Workers that run handlers that check a password (logins), at most, apart
// from the others.
inline constexpr size_t kMaxPasswordWorkers = 4;

// --- schedules and runs ---------------------------------------------------
// Entries of one user's schedule: one a minute, every minute of the day.
inline constexpr size_t kMaxCronEntries = 1440;
// Scheduled runs going on at once, all users together. Each holds its log's
// copies for the history and the push, a thread and often a child process;
// 16 still end 200 firings of one minute within it, at half the peak
// memory of 32.
inline constexpr size_t kMaxScheduledRuns = 16;
// A scheduled run's thread ends after this long without a job.
inline constexpr std::chrono::milliseconds kRunIdleTimeout{5'000};
// Task kinds, in the order of a full run.
inline constexpr const char* kTaskKinds[] = {"template", "custom", "script", "repo"};
// The kind a run of every task kind records.
inline constexpr const char* kAllKinds = "all";
// A schedule entry's type: 0 runs every kind, 1 to kMaxCronType the kind kTaskKinds[type - 1].
inline constexpr int kMaxCronType = 4;
// A clock before this year (service time, UTC+8) was never set: the service did not exist yet.
inline constexpr int kEarliestPlausibleYear = 2024;
// The same instant in Unix seconds: 2024-01-01 00:00 UTC+8.
inline constexpr int64_t kEarliestPlausibleUnix = 1704038400;

// --- task outcomes ----------------------------------------------------------
// What a task came to, as a run records it and the API shows it. A site's
// driver records its own (drivers/base.h); the controller judges the rest.
namespace outcome {
inline constexpr const char* kOk = "ok";
inline constexpr const char* kAlready = "already";            // signed in already today
inline constexpr const char* kUnconfirmed = "unconfirmed";    // sent, but the site gives no way to tell
inline constexpr const char* kLoggedOut = "logged_out";       // missing or expired login
inline constexpr const char* kNetwork = "network";            // a request failed
inline constexpr const char* kSiteChanged = "site_changed";   // the page or answer no longer fits
inline constexpr const char* kFailed = "failed";              // non-zero exit, or refused otherwise
inline constexpr const char* kTimeout = "timeout";            // ended at its time limit
inline constexpr const char* kStopped = "stopped";            // stopped by its owner
inline constexpr const char* kSkipped = "skipped";            // a firing while the user's run went on
}  // namespace outcome

// --- cookie checks ----------------------------------------------------------
// Cookie checks (a template's cookie tried before it is saved) going at once, all users together.
inline constexpr int kMaxCookieChecks = 4;
// The first bytes of a check's driver text that the check keeps to show.
inline constexpr size_t kCookieCheckHeadBytes = 64 * 1024;
// The last bytes it keeps besides, joined to the first by "…" when some between were left out.
inline constexpr size_t kCookieCheckTailBytes = 4 * 1024;

// --- accounts ---------------------------------------------------------------
// The level of an administrator: the first account, backups, logging out everyone.
inline constexpr int kAdminLevel = 9;

// --- pushes -----------------------------------------------------------------
// Each push request gives up after this long, so a channel
// that never answers cannot hold a schedule thread.
inline constexpr int64_t kPushTimeoutMs = 30000;
// The most bytes of message text a channel is sent; a longer log goes as
// its end, after a line saying so.
inline constexpr size_t kDingTalkMaxBytes = 20000;  // the robot's text limit
inline constexpr size_t kWeComMaxBytes = 2048;      // a group chat's text limit
inline constexpr size_t kTelegramMaxBytes = 4000;   // 4096 characters; bytes are a safe bound
inline constexpr size_t kNtfyMaxBytes = 4000;       // ntfy turns a longer message into an attachment
inline constexpr size_t kBarkMaxBytes = 4000;       // a notification's whole payload is 4 KiB
inline constexpr size_t kWebhookMaxBytes = 20000;
// Push deliveries kept per user; the oldest are dropped.
inline constexpr size_t kKeptDeliveries = 20;

// --- sizes with a variable ------------------------------------------------

inline constexpr int64_t kDefaultMaxBody = int64_t{32} << 20;  // 32 MiB
inline constexpr int64_t kDefaultMaxLog = int64_t{16} << 20;   // 16 MiB

// The most bytes reqkit reads of one answer, after decompression
// (VENNICK_MAX_BODY).
int64_t MaxBodyBytes();
// The most bytes a user's log holds before further output of a run is
// dropped (VENNICK_MAX_LOG).
int64_t MaxLogBytes();

inline constexpr int64_t kDefaultMaxRuns = 50;
inline constexpr int64_t kDefaultMaxRunLog = int64_t{2} << 20;  // 2 MiB
// The most runs kept in one user's run history (VENNICK_MAX_RUNS, a count).
int64_t MaxRuns();
// The most log text kept with one run in the history (VENNICK_MAX_RUN_LOG).
int64_t MaxRunLogBytes();

inline constexpr int64_t kDefaultTaskTimeout = 600;  // seconds
inline constexpr int64_t kDefaultRunTimeout = 3600;  // seconds
// The longest one task of a run may take, in seconds (VENNICK_TASK_TIMEOUT;
// 0 = no limit).
int64_t TaskTimeoutSeconds();
// The longest a whole run may take, in seconds (VENNICK_RUN_TIMEOUT; 0 = no
// limit).
int64_t RunTimeoutSeconds();
// The wait before a retried task's next try, in seconds, when
// VENNICK_RETRY_DELAY is set; -1 when unset (the user's minutes apply).
int64_t RetryDelayOverride();

// What a restore accepts of an archive: entries of every kind, and bytes of
// content in all of them together.
inline constexpr int64_t kMaxBackupEntries = 100000;
inline constexpr int64_t kMaxBackupBytes = int64_t{512} << 20;  // 512 MiB
// The most bytes of an archive's manifest.json.
inline constexpr int64_t kMaxBackupManifest = 64 << 10;  // 64 KiB
// Free space a restore leaves on the store's file system beyond what it
// writes.
inline constexpr int64_t kRestoreSpareSpace = int64_t{16} << 20;  // 16 MiB

inline constexpr int64_t kDefaultMaxHtml = int64_t{2} << 20;  // 2 MiB
// The most bytes of a page that are parsed as HTML when a driver queries it
// (VENNICK_MAX_HTML); the rest of a longer page stays readable as text.
int64_t MaxHtmlBytes();
// The most memory the parsed tree of one page may take: 12 times
// MaxHtmlBytes(), room for any ordinary page of that size (about ten times
// its size). A page whose tree needs more is not parsed.
int64_t MaxHtmlTreeBytes();
// The parsed tree of a page may take this many times MaxHtmlBytes().
inline constexpr int64_t kHtmlTreeFactor = 12;
// The deepest nesting of elements a parsed page may have, as in browsers.
// Deeper pages are not parsed (each level costs the parser a scan per tag).
inline constexpr int kMaxHtmlDepth = 512;

inline constexpr int64_t kDefaultMaxHistory = int64_t{4} << 20;  // 4 MiB
// The most bytes of log and task text the run history of the whole store
// keeps, over all users; the oldest runs go first (VENNICK_MAX_HISTORY).
int64_t MaxHistoryBytes();

// Reads a size as the variables are read: bytes with an optional binary
// suffix; -1 when text is not such a size or not positive.
int64_t ParseSize(const std::string& text);
// "32 MiB" for whole MiB, "512 KiB" for whole KiB, else "1000 bytes".
std::string FormatSize(int64_t bytes);

}  // namespace config
