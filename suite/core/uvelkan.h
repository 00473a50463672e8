// TVelkanManager: the suite services manager. The class is declared once
// here; each suite folder defines its own group of member functions.
#pragma once

#include <cstdint>
#include <string>

class TVelkanManager {
 public:
  // Slug and name are trimmed (the slug lower-cased); BaseDir gets a
  // trailing '/'. Called once by the service thread.
  TVelkanManager(const std::string& Slug, const std::string& Name, const std::string& BaseDir,
                 uint16_t Port);
  ~TVelkanManager();

  TVelkanManager(const TVelkanManager&) = delete;
  TVelkanManager& operator=(const TVelkanManager&) = delete;

  // ---- Request dispatch ----
  // True when the suite answered; ContentType, ResponseBody and Status are
  // then the complete answer. False leaves the request to the fleet handler.
  // Called concurrently from connection threads.
  bool DispatchRequest(const std::string& Method, const std::string& Path, const std::string& Query,
                       const std::string& Body, std::string& ContentType, std::string& ResponseBody,
                       int& Status);

  // Starts a staged update script, if any; called by the service thread's
  // destructor.
  void LaunchPendingUpdate();

 private:
  std::string AppSlug;
  std::string AppName;
  std::string BaseDir;
  uint16_t Port;
};
