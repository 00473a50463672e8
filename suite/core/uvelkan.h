// TVelkanManager: the suite services manager, the one object behind every
// suite route. The class is declared once, here; each suite folder defines
// its own group of member functions (suite/core the groups marked core,
// suite/access the staff access group, and so on), under the banners below.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "suite/access/throttle.h"
#include "suite/core/json.h"
#include "suite/core/request.h"
#include "suite/sync/threads.h"

// The running version of the suite.
inline constexpr char kSuiteVersion[] = "1.2.0";

// The business profile holds a handful of short texts; the cap keeps a
// client from growing the document that every info request sends out.
inline constexpr size_t kMaxBusinessProfileBytes = 64 * 1024;

// True for the members the interface's business profile form edits
// (trading name, tax PIN, phone, e-mail, address, website).
bool IsKnownProfileMember(const std::string& Name);

struct TRestoreSource;

// What one replay of mobile actions came to: actions merged (the route
// answered 2xx and its envelope did not say ok or success false) and actions
// refused, now kept in the sync rejects store.
struct TReplayTally {
  int Merged = 0;
  int Rejected = 0;
};

class TVelkanManager {
 public:
  // ---- Lifetime (suite/core/uvelkan.cpp) ----
  // Slug and name are trimmed (the slug lower-cased); BaseDir gets a trailing
  // '/'. Computes the machine id and LAN address and creates data/ (0700),
  // updates/ and backups/ below BaseDir, and clears the stores of client
  // members (DropStoredClientMembers); a folder or store that cannot be
  // written is not reported. Called once, by the service thread, before it
  // serves.
  TVelkanManager(const std::string& Slug, const std::string& Name, const std::string& BaseDir,
                 uint16_t Port);
  ~TVelkanManager();

  TVelkanManager(const TVelkanManager&) = delete;
  TVelkanManager& operator=(const TVelkanManager&) = delete;

  // ---- Identity (suite/core/uvelkan.cpp) ----
  // Called by the service thread once it has bound its port; loopback
  // replays and the phone address use it. Safe from any thread.
  void SetServicePort(uint16_t ServicePort) { Port.store(ServicePort); }
  // Built from fields fixed after construction; no lock needed.
  // "http://<LanIp>:<Port>/": where phones on the network reach the engine.
  std::string LanPhoneUrl() const;
  // BaseDir + "data/", and a file in it.
  std::string DataDir() const;
  std::string DataPath(const std::string& FileName) const;
  // {"ok":true,"appSlug","appName","version","machineId"}: the start of the
  // answers that tell another device which installation this is.
  TJson IdentityAnswer() const;

  // ---- Request dispatch and shell assets (suite/core/dispatch.cpp, assets.cpp) ----
  // True when the suite answered; ContentType, ResponseBody and Status are
  // then the complete answer. False leaves the request to the fleet handler.
  // Called concurrently from connection threads; takes no lock itself.
  // Exceptions of an operation (a failed store write) pass through.
  bool DispatchRequest(const std::string& Method, const std::string& Path, const std::string& Query,
                       const std::string& Body, std::string& ContentType, std::string& ResponseBody,
                       int& Status);
  // The same with the whole request (session header, peer address); the
  // service calls this one. `Grant` receives the caller's rights for the
  // fleet routes when the suite declines the request.
  bool DispatchRequest(const TSuiteRequest& Request, TAccessGrant& Grant, std::string& ContentType,
                       std::string& ResponseBody, int& Status);
  // Serves the icon, style sheet and shell script; false for other requests.
  bool ServeShellAsset(const std::string& Method, const std::string& Path, std::string& ContentType,
                       std::string& ResponseBody, int& Status) const;
  // GET /api/velkan/sync/ping: who and where this engine is, for devices on
  // the local network.
  std::string HandleSyncPing();

  // ---- JSON stores (suite/core/stores.cpp) ----
  // Loads never fail: a missing, empty, damaged or wrongly shaped file gives
  // the store's default. Saves replace the file atomically (mode 0600) and
  // throw std::runtime_error when it cannot be written. None of these takes
  // the lock: callers hold Lock around every load-change-save sequence.
  TJson LoadIntegrations();
  void SaveIntegrations(const TJson& Document);
  TJson LoadBackupConfig();
  void SaveBackupConfig(const TJson& Document);
  TJson LoadSmsLog();
  TJson LoadNotifications();
  TJson LoadBusinessProfile();
  TJson LoadCustomers();
  // The generic forms the named stores use; `FileName` is relative to data/.
  TJson LoadObjectStore(const std::string& FileName, const TJson& Default);
  TJson LoadArrayStore(const std::string& FileName);
  void SaveStore(const std::string& FileName, const TJson& Document);
  static TJson DefaultIntegrations();
  TJson DefaultBackupConfig() const;
  // Removes the members a client adds for itself (IsClientMemberName) from
  // the stores that took members from request bodies as sent (business
  // profile, the integrations and their provider settings, customers), cuts
  // a business profile larger than kMaxBusinessProfileBytes down to its
  // known members, and rewrites a store only when it changed. Takes Lock;
  // throws std::runtime_error when a store cannot be rewritten. Run once at
  // start.
  void DropStoredClientMembers();

  // ---- Business profile and customers (suite/core/business.cpp) ----
  // Both take Lock for the whole call. A profile save keeps the known
  // members and other members whose value is text, a number, a Boolean or
  // null, all stored as trimmed text; object and array values and client
  // members (IsClientMemberName) are dropped. A save that would make the
  // stored profile larger than kMaxBusinessProfileBytes is refused: Status
  // 413 and nothing stored.
  std::string HandleBusinessProfile(const std::string& Method, const TJson& Body, int& Status);
  std::string HandleCustomers(const std::string& Method, const std::string& Query,
                              const TJson& Body, int& Status);

  // ---- Suite information (suite/core/info.cpp) ----
  // The info document as compact JSON, built under Lock. Never holds a
  // stored secret. A caller the staff gate found without a session while
  // staff access is on gets only the identity and the vendor's support card
  // (what the About screen shows before anyone signs in).
  std::string BuildSuiteInfo(const TAccessGrant& Grant = TAccessGrant{});

  // ---- Integrations settings (suite/core/integrations_settings.cpp) ----
  // Partial update of the integrations document under Lock; always status 200.
  std::string HandleIntegrationsSave(const TJson& Body);
  // Display form of a secret: empty text when it is blank, otherwise
  // "********" whatever its length.
  static std::string MaskSecret(const std::string& Secret);
  // The host names the office added ("allowedHostNames": names separated by
  // commas or blanks, stored lower-case) under which the engine answers
  // besides its own addresses. Reads the store under Lock.
  std::vector<std::string> ExtraHostNames();

  // ---- Notifications (suite/core/notifications.cpp) ----
  // Logs the notification and, when enabled or forced, shows it on the
  // desktop (blocking the caller up to 4.5 s, outside the lock). True when
  // the desktop showed it. An empty body does nothing and returns false.
  bool Notify(const std::string& Title, const std::string& Body, bool Force,
              const std::string& Kind);
  // Adds one entry at the top of the notifications log (at most 25); takes Lock.
  void AppendNotification(const std::string& Title, const std::string& Body,
                          const std::string& Kind);
  std::string HandleNotify(const TJson& Body);

  // ---- Backup and restore (suite/backup) ----
  // Each takes Lock only around reading and writing the backup configuration
  // (and, in a restore, around writing the data files); packing, sealing,
  // writing backups and every network exchange run without it. The backup
  // password is never part of an answer.
  // One backup run (run-now or scheduled). Empty texts take the configured
  // values; `Status` becomes 422 (short password), 500 (device write failed)
  // or stays 200.
  std::string RunBackup(const std::string& Password, const std::string& DeviceFolder,
                        const std::string& SecondFolder, const std::string& CloudEmail,
                        bool Scheduled, bool IncludeDownload, bool UploadToCloud, int& Status);
  std::string HandleBackupDownload(const std::string& File, const std::string& Source, int& Status);
  // Sha256Hex of the proof label, slug, identity and password.
  std::string VaultProof(const std::string& Identity, const std::string& Password) const;
  // Sends a sealed backup to the cloud vault; false with the user-facing
  // reason in `Error`.
  bool CloudUpload(const std::string& FileName, const std::string& CloudEmail,
                   const std::string& Password, const std::string& Container, std::string& Error);
  std::string HandleBackupStatus();
  std::string HandleBackupConfig(const TJson& Body, int& Status);
  std::string PickBackupFolder(const TJson& Body, int& Status);
  TJson DetectDriveFolders();
  // Called by the scheduler thread: starts a run when one is due, after the
  // next due time has been saved.
  void BackupScheduleCheck();
  // Restores `filePath` (a backup file), `dataBase64` (its bytes) or
  // `preRestoreCopy` (the bare name of a pre-restore copy, no password
  // needed). Each database restored first gets its own dated pre-restore
  // copy; the newest kPreRestoreCopiesKept are kept after a success, and a
  // failed restore removes only the copy it made.
  std::string HandleBackupRestore(const TJson& Body, int& Status);
  // What a restore of the same body would change, without changing it:
  // the backup's time and its counts of remittances, payouts and vehicles
  // against the live database's. Opens both databases read-only.
  std::string HandleBackupPreview(const TJson& Body, int& Status);
  // BaseDir + "backups": the default device folder and the place of
  // uploaded backups while they are restored.
  std::string BackupsDir() const;
  // The configured device folder (trimmed), BackupsDir() when none.
  std::string DeviceBackupFolder(const TJson& Config) const;
  std::string HandleCloudStatus(const TJson& Body, int& Status);
  std::string HandleCloudRestore(const TJson& Body, int& Status);
  std::string HandleCloudDelete(const TJson& Body, int& Status);

  // ---- Outbound HTTP (suite/integrations/transport.cpp) ----
  // Every exchange with an outside service goes through these. Any thread
  // may call them at once; they take no lock and block only the caller, up
  // to 16 s (HttpRequest, RequestJson) or 120 s (DownloadFile). Redirects
  // are followed; only http and https URLs are fetched. The first call opens
  // and sets up libcurl (suite/integrations/curl_api.h).
  // One request. Method is upper-cased; a GET sends no body. The body goes
  // out with CR LF line ends; ContentType and Accept add their header when
  // not empty; Headers are extra complete lines (blank ones skipped), sent
  // after Accept and User-Agent. ResponseBody is the trimmed answer and
  // StatusCode the final HTTP status (0 when none). True when the exchange
  // completed with a body or a status; an HTTP error status is still true.
  // On a network failure: false, StatusCode 0 and curl's one-line error
  // text ("curl: (7) ...") in ResponseBody.
  static bool HttpRequest(const std::string& Method, const std::string& Url,
                          const std::string& Body, const std::string& ContentType,
                          const std::string& Accept, const std::vector<std::string>& Headers,
                          std::string& ResponseBody, int& StatusCode);
  // HttpRequest with JSON content type and Accept; true only when it was
  // true and the answer has a body (the caller reads the outcome from it).
  static bool RequestJson(const std::string& Method, const std::string& Url,
                          const std::string& Body, std::string& ResponseBody);
  // GET into DestFile. True when the answer was a success status and the
  // file is in place; a failed download leaves DestFile as it was.
  static bool DownloadFile(const std::string& Url, const std::string& DestFile);

  // ---- SMS and messaging (suite/integrations/sms.cpp, messaging.cpp) ----
  // The handlers answer with an envelope text and set Status (200 unless
  // refused: 422 bad input or settings, 502 the outside service refused or
  // could not be reached). The integrations document is loaded under Lock;
  // outside exchanges run without it.
  std::string HandleSmsSend(const TJson& Body, int& Status);
  // MSpace gateway send; `Request` supplies per-request mspace... overrides.
  std::string SendViaMspace(const TJson& Request, const TJson& Integrations,
                            const std::string& Recipient, const std::string& Message, int& Status);
  // Adds one entry at the top of the SMS log (at most 50); takes Lock. False
  // when the log could not be written (the message itself went out).
  bool AppendSmsLog(const std::string& Channel, const std::string& Status,
                    const std::string& Summary, int Recipients);
  std::string HandleMessagingSend(const TJson& Body, int& Status);

  // ---- Devices (suite/devices) ----
  // Printers from CUPS and the serial ports that may hold a GSM modem, each
  // port asked for its model and IMEI. Always ok; replaces
  // HardwareScanCache under Lock. Blocks the caller for the CUPS exchange
  // (at most about 8 s) and about 0.4 s per serial port.
  std::string ScanHardware();
  // The request's printerName, else the stored defaultPrinter; trimmed.
  // Empty means the system's default destination. Takes Lock to read the
  // settings.
  std::string PrinterFor(const TJson& Body);
  // Prints the request's content (the test page when it is blank) with
  // CR LF line ends as one raw job. 200 when CUPS took the job, 422 with
  // its reason when not, 500 when the job file could not be written.
  std::string PrintJob(const TJson& Body, int& Status);
  // Sends the ESC/POS drawer-kick pulse, byte for byte, to the printer the
  // drawer hangs on; answers as PrintJob.
  std::string OpenCashDrawer(const TJson& Body, int& Status);
  // One SMS per recipient through the GSM modem on `ModemPort` (else the
  // stored modemPort); each recipient opens and closes the port and may
  // take up to 9 s. 422 when no port is set or no recipient went through;
  // otherwise 200, the tally, and one SMS log entry.
  std::string SendViaModem(const TJson& Integrations, const std::string& ModemPort,
                           const std::string& Recipients, const std::string& Message, int& Status);

  // ---- Child processes (platform/process.cpp) ----
  // True when `Program` ran with `Arguments` (an argv array, no shell) and
  // exited 0 within `LimitMs`; `Output` is its trimmed stdout+stderr.
  static bool RunProcessCapture(const std::string& Program,
                                const std::vector<std::string>& Arguments, std::string& Output,
                                int LimitMs);

  // ---- Staff access (suite/access) ----
  // The RBAC document (suite/access/rbac.cpp). None of these takes Lock:
  // callers hold it from LoadRbac to SaveRbac. Lookups return objects inside
  // `Document`, valid while it lives and is not changed.
  // SHA-256 hex of the trimmed PIN salted with the slug and user id; empty
  // text for a blank PIN.
  std::string HashPin(const std::string& UserId, const std::string& Pin) const;
  static TJson DefaultRbacDocument();
  // Never fails: a missing or unusable file gives the default document.
  TJson LoadRbac();
  // Atomic, owner-only; throws std::runtime_error when it cannot be written.
  void SaveRbac(const TJson& Document);
  // Newest first, at most 100 entries; in memory only.
  static void AppendAudit(TJson& Document, const std::string& Actor, const std::string& Event);
  static const TJson* FindUser(const TJson& Document, const std::string& Key);
  static const TJson* FindRole(const TJson& Document, const std::string& RoleId);
  static bool HasPermission(const TJson& Document, const TJson* User, const std::string& Flag);

  // Sessions and routes (suite/access/sessions.cpp, save.cpp, gate.cpp).
  // The routes and the gate take Lock themselves; the session helpers take
  // it around the session table.
  // A fresh "VLKSESS-" token with 24 random hex digits, bound to User's id,
  // issued now (platform::Now()).
  std::string NewSessionToken(const TJson& User);
  // The active user of `Document` the token is bound to, or nullptr. A
  // session idle longer than the document's sessionIdleHours, or older than
  // its sessionMaxDays, is ended here; a live one counts as used now.
  const TJson* SessionUser(const TJson& Document, const std::string& Token);
  // Ends every session (staff access switched on, an administrator's PIN
  // changed). Takes Lock.
  void EndAllSessions();
  // A random token made once per run that never leaves the process: the
  // engine's own background work sends it to read the dashboard state over
  // loopback when no one is signed in. The gate honours it only for
  // GET /api/state from a loopback address. Safe from any thread.
  const std::string& EngineStateToken();
  // The configuration answer; never holds a PIN or PIN hash. With staff
  // access on, a token that names no session gets only what the sign-in
  // screen needs (the switches and each user's id, name, username, role
  // and active flag), and the audit log is shown only to a session that may
  // manage users.
  std::string BuildRbacConfig(const TJson& Document, const std::string& Token);
  TJson BuildRbacConfigJson(const TJson& Document, const std::string& Token);
  // True when the gate answered the request itself (sign-in or permission
  // refusal): ResponseBody and Status are then the answer. `Grant` receives
  // the caller's rights either way: all of them while staff access is off,
  // else those of the session's user (none without a session). The token is
  // the request's session header, else the `_vlk_tok` query parameter, else
  // the `_vlkToken` member of a JSON body. With staff access on every
  // "/api/" path needs a session except sign-in and sign-out, the save of
  // users (it checks the admin PIN itself), LAN discovery, error reports,
  // and the reduced configuration and information documents.
  bool RbacGate(const TSuiteRequest& Request, TAccessGrant& Grant, std::string& ResponseBody,
                int& Status);
  // The same for a request known only by method, path, query and body.
  bool RbacGate(const std::string& Method, const std::string& Path, const std::string& Query,
                const std::string& Body, std::string& ResponseBody, int& Status);
  // Whether the RBAC document has staff access on (from CachedRbac).
  bool StaffGateEnabled();
  // The RBAC document as last read. It is kept with the file's identity
  // (device, inode, size, modification time) and read again only when that
  // changes: every save replaces it. Never null; shared, never changed.
  std::shared_ptr<const TJson> CachedRbac();
  // Token: `SessionToken` (the gate's), else `_vlk_tok`, else `token` of the
  // query.
  std::string HandleRbacConfig(const std::string& Query, const std::string& SessionToken = "");
  // `RemoteAddr` is the caller's address for the sign-in throttle (the
  // admin PIN of a save shares it). Logout and save read the body's `token`,
  // else `SessionToken` (the gate's).
  std::string HandleRbacLogin(const TJson& Body, int& Status, const std::string& RemoteAddr = "");
  std::string HandleRbacLogout(const TJson& Body, const std::string& SessionToken = "");
  std::string HandleRbacSave(const TJson& Body, int& Status, const std::string& RemoteAddr = "",
                             const std::string& SessionToken = "");
  // Events longer than kMaxAuditEventBytes are refused (413); with staff
  // access on only a session may record one (401), and the actor is the
  // session's user. Token: the body's `token`, else `SessionToken`.
  std::string HandleRbacAudit(const TJson& Body, int& Status, const std::string& SessionToken);
  std::string HandleRbacAudit(const TJson& Body);

  // ---- Merchant payments (suite/integrations/payments.cpp) ----
  // Each route reads the merchant settings under Lock and talks to Paystack
  // or PayPal without it. They answer an envelope text and set Status (200,
  // also for a payment still pending; 422 bad input, an amount out of range
  // or missing settings; 502 the gateway refused). A payment the gateway
  // accepted is recorded in the payments store (reference, provider,
  // method, amount, currency, customer, description, status, paid,
  // createdAt, updatedAt; newest first, at most 500), and each verify that
  // reached the gateway updates its status.
  std::string HandlePaystackCharge(const TJson& Body, int& Status);
  std::string HandlePaystackVerify(const std::string& Reference, int& Status);
  std::string HandlePayPalCreate(const TJson& Body, int& Status);
  std::string HandlePayPalVerify(const std::string& OrderId, int& Status);
  // An OAuth2 client-credentials token for the live API, or the sandbox one
  // when Mode is "sandbox" (any case). ApiBase is set either way; false with
  // the user-facing reason in Error.
  static bool GetPayPalToken(const std::string& ClientId, const std::string& ClientSecret,
                             const std::string& Mode, std::string& ApiBase,
                             std::string& AccessToken, std::string& Error);
  // Opens an http(s) link in the default browser through xdg-open (the link
  // as one argument, no shell). Refuses, returning false, any other scheme
  // and links holding control characters or " $ ' `. Does not wait.
  static bool OpenUrl(const std::string& Link);
  static std::string HandleOpenUrl(const TJson& Body, int& Status);
  // GET /api/velkan/customer-payments: the recorded payments, newest first;
  // 403 for a caller who may not see money figures.
  std::string HandleCustomerPayments(const TAccessGrant& Grant, int& Status);
  // Adds a payment at the top of the store; takes Lock. False when the
  // store could not be written (the payment itself stands at the gateway).
  bool RecordPayment(const TJson& Payment);
  // Sets status, paid and updatedAt of the recorded payment `Reference`
  // when they changed; takes Lock. An unknown reference changes nothing.
  void UpdatePaymentStatus(const std::string& Reference, const std::string& Status, bool Paid);

  // ---- Vendor support channel (suite/integrations/support.cpp) ----
  // Tickets are kept in the ticket store whether or not the vendor service
  // took them; the store is changed only under Lock, never across the
  // network exchange. Store write failures throw std::runtime_error.
  std::string HandleSupportTicket(const TJson& Body);
  std::string HandleProviderRequest(const TJson& Body, int& Status);
  std::string HandleErrorReport(const TJson& Body);
  // An error report the vendor service did not take (no answer, or one
  // whose ok is not true) is kept in the error report store (the newest 50)
  // for SyncTickets.
  // Resends every stored ticket not yet synced and every kept error report
  // (background pass). Only an answer whose ok is true counts as delivered:
  // a delivered ticket is marked synced, a delivered report is dropped.
  // Entries saved while it runs are kept. Never throws: a store it cannot
  // write leaves the entries to the next pass.
  void SyncTickets();

  // ---- Updates (suite/integrations/updates.cpp) ----
  // The update step of the background pass: manifest, download, checksum,
  // staging. Reads and writes the update fields under Lock only; the
  // network runs without it. Skipped while an update is staged. A check
  // that stages nothing ends "up_to_date" (nothing newer), "offline" (no
  // answer) or "failed" (any other reason), the last two with a sentence in
  // UpdateMessage; never "checking".
  void CheckForUpdate();
  // -1, 0 or 1 comparing the first three numeric parts ("v" prefix allowed;
  // missing or non-numeric parts count as 0).
  static int CompareVersions(const std::string& A, const std::string& B);
  // Lower-case hex SHA-256 of the file's bytes; empty when it is not a
  // readable regular file.
  static std::string Sha256FileHex(const std::string& Path);
  // Writes updates/apply_update.sh for DownloadedFile replacing the running
  // executable after this process exits; returns its path. Throws
  // std::runtime_error when it cannot be written.
  std::string WriteApplyScript(const std::string& DownloadedFile);
  // Starts a staged update script, if any, detached; it is taken (cleared)
  // first, so it runs at most once. Called by the restart route and by the
  // service thread's destructor before it frees the manager.
  void LaunchPendingUpdate();
  // POST /api/velkan/restart-update: launches the staged update and asks
  // the engine for its orderly shutdown (SIGTERM to this process).
  std::string HandleRestartUpdate();
  // POST /api/velkan/check-update: starts a background pass and answers at
  // once.
  std::string HandleCheckUpdate();

  // ---- Background work and team sync (suite/sync) ----
  // Starts a one-shot background pass 1.2 s from now; returns at once.
  void StartBackgroundPass();
  // One pass: resend unsynced tickets, push to cloud sync when it is on
  // with a usable stored room code and pass key, check for updates. Returns
  // at once when another pass is running. An error of a step ends the pass
  // and propagates; the pass flag is cleared either way.
  void BackgroundPass();
  // The engine's in-process way to its own routes (TFleetApiThread sets it
  // before it serves). Safe from any thread.
  void SetLocalService(TLocalService Service);
  // One request of the engine to itself: through the local service, so it
  // meets every check and route an interface request meets; a manager
  // without one (tests, tools) sends it over loopback HTTP to Port instead.
  // Status 0 when nothing answered. Takes no lock.
  TLocalAnswer SendToSelf(const TLocalRequest& Request);
  // Replays mobile actions ({method, path, body}) in order through
  // SendToSelf: under `SessionToken` when one is given (a LAN import judged
  // by the importing account's rights), otherwise as the engine itself (the
  // office's cloud queue). Every action that is not merged, those that
  // cannot be replayed at all (not an object, a path outside "/api/" or on
  // the sync routes) included, is kept in the sync rejects store with its
  // answer, tagged with `Source` ("cloud", "lan"); a failed action does not
  // stop the others. Takes Lock only to save the rejects; throws
  // std::runtime_error when they cannot be saved.
  TReplayTally ApplyMobileActions(const TJson& Actions, const std::string& Source,
                                  const std::string& SessionToken = "");
  // GET /api/velkan/sync/rejects: the kept actions, newest first.
  std::string HandleSyncRejects();
  // POST /api/velkan/sync/rejects/retry {id}: replays one kept action under
  // the caller's session (as the engine when there is none); merged, it
  // leaves the list, refused again, it stays with the new answer (422). 404
  // for an unknown id, 409 while that action is being retried already.
  std::string HandleSyncRejectRetry(const TJson& Body, int& Status,
                                    const std::string& SessionToken = "");
  // POST /api/velkan/sync/rejects/discard {id}: removes one kept action;
  // 404 for an unknown id, 409 while it is being retried.
  std::string HandleSyncRejectDiscard(const TJson& Body, int& Status);
  // GET /api/velkan/sync/export and POST /api/velkan/sync/import: the
  // dashboard state (fetched over loopback) for devices on the LAN.
  // `SessionToken` (the caller's) is sent with the loopback state request,
  // which needs a session while staff access is on. The import replays the
  // actions under that session and answers ok, appliedCount (merged
  // actions), state, then rejectedCount (the actions kept as refused).
  std::string HandleSyncExport(const std::string& SessionToken = "");
  std::string HandleSyncImport(const TJson& Body, const std::string& SessionToken = "");
  // Pushes the state to the team sync service, replays the actions queued
  // there as the engine itself and pushes again when any were merged; the
  // answer counts merges only and adds rejectedMobileActions (the message
  // names them when there are any). Empty texts use the
  // stored room code and pass key. Sets Status (200; 422 unusable
  // credentials or refused by the service; 500 no local state; 502 service
  // unreachable or unreadable; a service status of 400 or above passes
  // through). The pass key is never part of an answer; it is stored sealed.
  std::string CloudSyncPush(const std::string& RoomCode, const std::string& Passkey, int& Status,
                            const std::string& SessionToken = "");

 private:
  friend struct TVelkanManagerProbe;  // tests set the guarded state directly

  // The backup a restore body names, opened and checked (suite/backup/restore.cpp);
  // false with the refusal answer and its Status.
  bool OpenRestoreSource(const TJson& Body, TRestoreSource& Source, int& Status,
                         std::string& Refusal);
  // SyncTickets for one store: sends each entry whose synced is not true to
  // VendorApiBase() + VendorPath, then marks the delivered ones synced, or
  // drops them when DropDelivered.
  void ResendStored(const char* StoreFile, const char* VendorPath, bool DropDelivered);
  // Adds entries at the top of the sync rejects store; takes Lock. Throws
  // std::runtime_error when the store cannot be written.
  void KeepSyncRejects(const std::vector<TJson>& Rejects);

  // Identity: set by the constructor and never changed afterwards.
  std::string AppSlug;
  std::string AppName;
  std::string BaseDir;
  // The port the service really listens on: it may move up from the one
  // given at construction when that was taken (SetServicePort).
  std::atomic<uint16_t> Port;

  // The manager lock. Re-entrant: an operation that holds it may call
  // another that takes it. Never held across a child process or a network
  // exchange, and never together with the fleet lock.
  std::recursive_mutex Lock;

  // CachedRbac's document and the file identity it was read from.
  struct TRbacCache {
    bool Known = false;
    platform::TFileStamp Stamp;
    std::shared_ptr<const TJson> Document;
  };
  std::mutex RbacCacheMutex;
  TRbacCache RbacCache;  // guarded by RbacCacheMutex

  std::string MachineId;
  std::string LanIp;

  // Guarded by Lock: the update service state, the hardware scan cache, the
  // background-pass flag and the session table. None of it is persisted.
  std::string UpdateStatus = "up_to_date";
  // Why the last check ended without an update ("failed", "offline"); empty
  // otherwise.
  std::string UpdateMessage;
  std::string LatestVersion = kSuiteVersion;
  std::string ReleaseNotes;
  std::string PendingUpdateScript;
  std::string HardwareScanCache = R"({"printers":[],"modems":[]})";
  bool BackgroundPassRunning = false;
  // Signed-in staff in order of sign-in; lookups by token ignore ASCII
  // case, a known token is replaced in place, a new one appended.
  struct TSession {
    std::string Token;
    std::string UserId;
    platform::Clock::time_point Issued;
    platform::Clock::time_point LastUsed;
  };
  std::vector<TSession> SessionTable;
  // Ids of the sync rejects being retried right now; guarded by Lock.
  std::vector<std::string> RetryingRejects;
  // SetLocalService's function; guarded by LocalServiceMutex.
  std::mutex LocalServiceMutex;
  TLocalService LocalService;
  // EngineStateToken's value, made once under its flag.
  std::once_flag EngineTokenOnce;
  std::string EngineToken;
  // Guarded by Lock: wrong PINs per account and per address.
  TSignInThrottle SignInThrottle;

  // The background threads, declared last so they are destroyed first: the
  // scheduler and any one-shot pass end before the state they use goes.
  // The scheduler starts at the end of the constructor, once everything it
  // checks is in place; its first check is 20 s later.
  TVelkanBgThreads BgThreads;
  TVelkanBackupSchedulerThread SchedulerThread{this};
};
