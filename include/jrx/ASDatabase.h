// The process-wide database handle.
#pragma once

#include <memory>
#include <string>

#include "ASSession.h"
#include "JRXVisibility.h"

JRX_PUBLIC_BEGIN

// A pool that gives each thread its own session (and a thread's nested uses the same one).
// URL forms: sqlite:PATH, sqlite::memory:, mysql://USER[:PASSWORD]@HOST[:PORT]/DB[?socket=PATH],
// and fault:<url> (the fault-injecting wrapper used by tests).
//
// Thread safety: every member may be called from any thread at once.
// Ownership: the database owns the sessions; a session lives until its thread drops it or the
// database is destroyed. A later thread that gets the same thread id reuses it, which is
// harmless since a session carries no state between transactions.
// REQUIRES: a session is used only by the thread it was given to, and not after that thread
// called DropSession() or the database was destroyed.
class ASDatabase {
 public:
  // Connects once, so that a wrong URL or an unreachable server fails here.
  static std::shared_ptr<ASDatabase> Open(const std::string& url);
  virtual ~ASDatabase();
  ASSession* Session();  // the calling thread's session, connected on first use
  void DropSession();    // forget the calling thread's connection (after a lost server)
  // Gives back the memory the calling thread's connection keeps of the pages it read,
  // keeping the connection and its prepared statements; nothing for a thread without one.
  void ReleaseSessionMemory();
  const std::string& Url() const { return url_; }

 private:
  explicit ASDatabase(const std::string& url);
  struct Pool;
  std::string url_;
  std::unique_ptr<Pool> pool_;
};

JRX_PUBLIC_END
