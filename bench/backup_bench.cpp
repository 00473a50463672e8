// Backup throughput: sealing and opening a 50 MB archive beside the bare
// keystream loop of the same run (one SHA-256 per 32 bytes), and a whole
// backup run over a database of 200,000 remittances.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>

#include "bench/bench.h"
#include "bench/fleet.h"
#include "suite/backup/container.h"
#include "suite/backup/snapshot.h"
#include "suite/core/uvelkan.h"

namespace {

constexpr size_t kArchiveBytes = 50u << 20;
constexpr double kMB = 1024.0 * 1024.0;

// Archive-like text: JSON with long Base64 runs.
std::string ArchiveText(size_t size) {
  std::string text;
  text.reserve(size);
  const std::string chunk =
      R"({"name":"tarovelo_fleet.sqlite3","kind":"sqlite","dataBase64":"U1FMaXRlIGZvcm1hdCAz"},)";
  while (text.size() < size) text += chunk;
  text.resize(size);
  return text;
}

// The yardstick: the plainest keystream loop OpenSSL allows, one SHA-256
// over key, nonce and counter per 32 bytes with the digest fetched once,
// XOR-ed in place. MB/s.
double BareKeystreamLoop(const std::string& data) {
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string out = data;
  unsigned char in[56] = {1, 2, 3};
  unsigned char ks[32];
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  const double s = bench::Seconds([&] {
    uint64_t block = 0;
    for (size_t at = 0; at < out.size(); at += 32, ++block) {
      for (int i = 0; i < 8; ++i) in[48 + i] = static_cast<unsigned char>(block >> (56 - 8 * i));
      EVP_DigestInit_ex2(ctx, md, nullptr);
      EVP_DigestUpdate(ctx, in, sizeof in);
      EVP_DigestFinal_ex(ctx, ks, nullptr);
      const size_t n = std::min<size_t>(32, out.size() - at);
      for (size_t i = 0; i < n; ++i) p[at + i] ^= ks[i];
    }
  });
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  if (out[0] == data[0] && out[1] == data[1] && out[2] == data[2])
    throw std::runtime_error("keystream loop changed nothing");  // keeps the loop observable
  return data.size() / kMB / s;
}

BENCH_CASE("backup container seal/open 50 MB") {
  const std::string plain = ArchiveText(kArchiveBytes);
  const std::string salt(16, '\x11'), nonce(16, '\x22');
  const double derive_s = bench::Median(
      5, [&] { return bench::Seconds([&] { DeriveBackupKeys("bench-pass", salt); }); });
  const double loop_mbs = bench::Median(3, [&] { return BareKeystreamLoop(plain); });
  std::string container;
  const double seal_mbs = bench::Median(3, [&] {
    double s =
        bench::Seconds([&] { container = SealBackupWith(plain, "bench-pass", salt, nonce); });
    return kArchiveBytes / kMB / (s - derive_s);
  });
  std::string opened, error;
  const double open_mbs = bench::Median(3, [&] {
    double s = bench::Seconds([&] { OpenBackup(container, "bench-pass", opened, error); });
    return kArchiveBytes / kMB / (s - derive_s);
  });
  const bool round_trip = opened == plain;
  rows.push_back({"backup seal throughput (MB/s, vs bare keystream loop)", seal_mbs, loop_mbs,
                  ">= 0.70x", seal_mbs >= 0.70 * loop_mbs, ""});
  rows.push_back({"backup open throughput (MB/s, vs bare keystream loop)", open_mbs, loop_mbs,
                  ">= 0.70x", open_mbs >= 0.70 * loop_mbs && round_trip,
                  round_trip ? "" : "OPEN DID NOT RETURN THE PLAINTEXT"});
}

BENCH_CASE("backup run of 200,000 remittances") {
  const std::string app = bench::fleet::NewAppDir("backup-run");
  const std::string config = bench::TempDir("backup-cfg");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // The run's notification goes to the log only: a desktop pop-up would
  // time the notification service, not the backup.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime", 1);
  bench::fleet::SeedLargeFleet(app);
  const std::string db_path = bench::fleet::DbPath(app);
  TVelkanManager manager("tarovelo-fleet", "Tarovelo Fleet", app, 19015);
  TBytes image;
  const double snapshot_s =
      bench::Seconds([&] { SnapshotDatabase(db_path, app + "/updates", image); });
  int status = 0;
  std::string answer;
  const double run_s = bench::Seconds(
      [&] { answer = manager.RunBackup("bench-pass", "", "", "", false, false, false, status); });
  rows.push_back({"backup run, 200,000 remittances (s, vs snapshot alone)", run_s, snapshot_s,
                  "< 5 s", status == 200 && run_s < 5.0,
                  std::to_string(image.size() >> 20) + " MB database" +
                      (status == 200 ? "" : "; RUN FAILED: " + answer)});
}

}  // namespace
