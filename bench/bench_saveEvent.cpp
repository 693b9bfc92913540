// Events per second through saveEvent, against the same statements issued directly on the
// database's C API with prepared statements (the floor any layer on top of the driver can
// reach). Each event names a source and a further environment and a resource, so one save is
// a duplicate check, the event row, two environment look-ups with their links and the
// resource row, in one transaction. The ratio lines at the end give saveEvent's rate as a
// fraction of the direct rate. JRX_BENCH_SMALL=1 runs each case for a shorter time.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "JRXLog.h"
#include "OpBench.h"
#include "store/ValueEncodings.h"

using namespace JRX;
using namespace opbench;

namespace {

const JRXEID kLocal(0x10c41, 0x1);
const JRXEID kNode(0x70de, 0x1);
const JRXEID kVm(0x5e, 0x2);
const int kT0 = 1701000000;

JRXInfo envRef(const JRXEID& eid, const std::string& title, const std::string& type) {
  JRXInfo ref("environment");
  ref.addParameter("eid", eid.toString());
  ref.addParameter("type", type);
  ref.addParameter("title", title);
  return ref;
}

JRXEvent makeEvent(long n) {
  JRXEvent e("monitor");
  e.guid = JRXGUID::generate();
  e.time = kT0 + n;
  e.category = "monitor";
  e.type = "alert";
  e.code = 7;
  e.info = JRXInfo("disk {id} of {type} is full");
  e.info.addParameter("source_env", envRef(kNode, "node-1", "node"));
  e.info.addParameter("env", envRef(kVm, "vm-2", "vm"));
  e.info.addParameter("id", "disk-" + std::to_string(n % 16));
  e.info.addParameter("type", "disk");
  return e;
}

// ------------------------------------------------------------- the direct statements

// What saveEvent sends for such an event, with values bound the same way.
class Direct {
 public:
  virtual ~Direct() = default;
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual bool known(const std::string& guid) = 0;
  virtual int insertEvent(const JRXEvent& e, const std::string& infoBin, const std::string& info) = 0;
  virtual int envId(const std::string& eid, const std::string& title, const std::string& type) = 0;
  virtual void link(int eventId, int envId, const char* role) = 0;
  virtual void resource(int eventId, const std::string& id, const std::string& type) = 0;
};

void directSave(Direct& d, const JRXEvent& e) {
  d.begin();
  const std::string guid = e.guid.toString();
  if (d.known(guid)) throw std::runtime_error("duplicate event");
  std::string infoBin;
  logdb::putInfoToBinary(e.info, infoBin);
  std::string info = e.info.toString();
  info.push_back('\0');
  int id = d.insertEvent(e, infoBin, info);
  const std::string node = guidToRDBMSGuid(kNode).Bytes(), vm = guidToRDBMSGuid(kVm).Bytes();
  d.link(id, d.envId(node, "node-1", "node"), "S");
  d.link(id, d.envId(vm, "vm-2", "vm"), "O");
  d.resource(id, e.info.getParameter("id")->toString(), e.info.getParameter("type")->toString());
  d.commit();
}

const char* kKnown = "SELECT event_id FROM events_log WHERE guid = ?";
const char* kInsertEvent =
    "INSERT INTO events_log (guid, code, time, category, type, sid, info_bin, info, data) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL)";
const char* kFindEnv = "SELECT id FROM env_log WHERE eid = ? AND title = ? LIMIT 1";
const char* kInsertEnv = "INSERT INTO env_log (eid, title, type) VALUES (?, ?, ?)";
const char* kLink = "INSERT INTO events_log_env (event_id, env_id, role) VALUES (?, ?, ?)";
const char* kResource =
    "INSERT INTO events_log_resource (event_id, resource_id, resource_type) VALUES (?, ?, ?)";

// ---- SQLite

class SqliteDirect : public Direct {
 public:
  explicit SqliteDirect(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
    // The library's connection settings.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    known_ = prep(kKnown);
    insertEvent_ = prep(kInsertEvent);
    findEnv_ = prep(kFindEnv);
    insertEnv_ = prep(kInsertEnv);
    link_ = prep(kLink);
    resource_ = prep(kResource);
    begin_ = prep("BEGIN IMMEDIATE");
    commit_ = prep("COMMIT");
  }
  ~SqliteDirect() override {
    for (sqlite3_stmt* s : all_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void begin() override { run(begin_); }
  void commit() override { run(commit_); }
  bool known(const std::string& guid) override {
    text(known_, 1, guid);
    bool found = step(known_);
    sqlite3_reset(known_);
    return found;
  }
  int insertEvent(const JRXEvent& e, const std::string& infoBin, const std::string& info) override {
    text(insertEvent_, 1, e.guid.toString());
    sqlite3_bind_int(insertEvent_, 2, e.code);
    sqlite3_bind_int(insertEvent_, 3, logdb::timeToSql(e.time));
    text(insertEvent_, 4, e.category);
    text(insertEvent_, 5, e.type);
    text(insertEvent_, 6, sidToSql(e.sid));
    blob(insertEvent_, 7, infoBin);
    blob(insertEvent_, 8, info);
    run(insertEvent_);
    return static_cast<int>(sqlite3_last_insert_rowid(db_));
  }
  int envId(const std::string& eid, const std::string& title, const std::string& type) override {
    blob(findEnv_, 1, eid);
    text(findEnv_, 2, title);
    if (step(findEnv_)) {
      int id = sqlite3_column_int(findEnv_, 0);
      sqlite3_reset(findEnv_);
      return id;
    }
    sqlite3_reset(findEnv_);
    blob(insertEnv_, 1, eid);
    text(insertEnv_, 2, title);
    text(insertEnv_, 3, type);
    run(insertEnv_);
    return static_cast<int>(sqlite3_last_insert_rowid(db_));
  }
  void link(int eventId, int envId, const char* role) override {
    sqlite3_bind_int(link_, 1, eventId);
    sqlite3_bind_int(link_, 2, envId);
    text(link_, 3, role);
    run(link_);
  }
  void resource(int eventId, const std::string& id, const std::string& type) override {
    sqlite3_bind_int(resource_, 1, eventId);
    text(resource_, 2, id);
    text(resource_, 3, type);
    run(resource_);
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
  }
  sqlite3_stmt* prep(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db_));
    all_.push_back(s);
    return s;
  }
  void text(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void blob(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  bool step(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(sqlite3_errmsg(db_));
  }
  void run(sqlite3_stmt* s) {
    step(s);
    sqlite3_reset(s);
  }

  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> all_;
  sqlite3_stmt *known_, *insertEvent_, *findEnv_, *insertEnv_, *link_, *resource_, *begin_,
      *commit_;
};

// ---- MariaDB

class MariaDirect : public Direct {
 public:
  explicit MariaDirect(const std::string& database) {
    // mysql://USER[:PASSWORD]@HOST[:PORT]/...[?socket=PATH]
    std::string url = mariaServer();
    std::string rest = url.substr(url.find("://") + 3);
    std::string cred = rest.substr(0, rest.find('@'));
    rest = rest.substr(rest.find('@') + 1);
    std::string user = cred.substr(0, cred.find(':'));
    std::string password = cred.find(':') == std::string::npos ? "" : cred.substr(cred.find(':') + 1);
    std::string hostPort = rest.substr(0, rest.find('/'));
    std::string host = hostPort.substr(0, hostPort.find(':'));
    unsigned port = hostPort.find(':') == std::string::npos
                        ? 0
                        : static_cast<unsigned>(std::atoi(hostPort.c_str() + hostPort.find(':') + 1));
    std::string socket;
    size_t s = rest.find("socket=");
    if (s != std::string::npos) socket = rest.substr(s + 7, rest.find('&', s) - s - 7);
    conn_ = mysql_init(nullptr);
    if (!mysql_real_connect(conn_, host.c_str(), user.c_str(),
                            password.empty() ? nullptr : password.c_str(), database.c_str(), port,
                            socket.empty() ? nullptr : socket.c_str(), 0))
      throw std::runtime_error(mysql_error(conn_));
    known_ = prep(kKnown);
    insertEvent_ = prep(kInsertEvent);
    findEnv_ = prep(kFindEnv);
    insertEnv_ = prep(kInsertEnv);
    link_ = prep(kLink);
    resource_ = prep(kResource);
  }
  ~MariaDirect() override {
    for (MYSQL_STMT* s : all_) mysql_stmt_close(s);
    mysql_close(conn_);
  }
  void begin() override { query("START TRANSACTION"); }
  void commit() override { query("COMMIT"); }
  bool known(const std::string& guid) override {
    Params p;
    p.text(guid);
    return firstInt(known_, p, nullptr);
  }
  int insertEvent(const JRXEvent& e, const std::string& infoBin, const std::string& info) override {
    Params p;
    p.text(e.guid.toString()).integer(e.code).integer(logdb::timeToSql(e.time)).text(e.category)
        .text(e.type).text(sidToSql(e.sid)).blob(infoBin).blob(info);
    execute(insertEvent_, p);
    return static_cast<int>(mysql_stmt_insert_id(insertEvent_));
  }
  int envId(const std::string& eid, const std::string& title, const std::string& type) override {
    Params p;
    p.blob(eid).text(title);
    long long id = 0;
    if (firstInt(findEnv_, p, &id)) return static_cast<int>(id);
    Params i;
    i.blob(eid).text(title).text(type);
    execute(insertEnv_, i);
    return static_cast<int>(mysql_stmt_insert_id(insertEnv_));
  }
  void link(int eventId, int envId, const char* role) override {
    Params p;
    p.integer(eventId).integer(envId).text(role);
    execute(link_, p);
  }
  void resource(int eventId, const std::string& id, const std::string& type) override {
    Params p;
    p.integer(eventId).text(id).text(type);
    execute(resource_, p);
  }

 private:
  struct Params {
    std::vector<MYSQL_BIND> binds;
    std::vector<std::unique_ptr<std::string>> texts;
    std::vector<std::unique_ptr<long long>> ints;
    std::vector<std::unique_ptr<unsigned long>> lengths;
    Params& text(const std::string& v) { return bytes(v, MYSQL_TYPE_STRING); }
    Params& blob(const std::string& v) { return bytes(v, MYSQL_TYPE_BLOB); }
    Params& bytes(const std::string& v, enum_field_types type) {
      texts.emplace_back(new std::string(v));
      lengths.emplace_back(new unsigned long(v.size()));
      MYSQL_BIND b;
      std::memset(&b, 0, sizeof b);
      b.buffer_type = type;
      b.buffer = const_cast<char*>(texts.back()->data());
      b.buffer_length = v.size();
      b.length = lengths.back().get();
      binds.push_back(b);
      return *this;
    }
    Params& integer(long long v) {
      ints.emplace_back(new long long(v));
      MYSQL_BIND b;
      std::memset(&b, 0, sizeof b);
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = ints.back().get();
      binds.push_back(b);
      return *this;
    }
  };

  void query(const char* sql) {
    if (mysql_query(conn_, sql) != 0) throw std::runtime_error(mysql_error(conn_));
  }
  MYSQL_STMT* prep(const char* sql) {
    MYSQL_STMT* s = mysql_stmt_init(conn_);
    if (mysql_stmt_prepare(s, sql, std::strlen(sql)) != 0)
      throw std::runtime_error(std::string(sql) + ": " + mysql_stmt_error(s));
    all_.push_back(s);
    return s;
  }
  void execute(MYSQL_STMT* s, Params& p) {
    if (mysql_stmt_bind_param(s, p.binds.data()) != 0 || mysql_stmt_execute(s) != 0)
      throw std::runtime_error(mysql_stmt_error(s));
  }
  // Whether a row came back; its first column (an integer) into `value` when given.
  bool firstInt(MYSQL_STMT* s, Params& p, long long* value) {
    execute(s, p);
    long long v = 0;
    MYSQL_BIND out;
    std::memset(&out, 0, sizeof out);
    out.buffer_type = MYSQL_TYPE_LONGLONG;
    out.buffer = &v;
    mysql_stmt_bind_result(s, &out);
    int rc = mysql_stmt_fetch(s);
    bool found = rc == 0 || rc == MYSQL_DATA_TRUNCATED;
    if (found && value) *value = v;
    mysql_stmt_free_result(s);
    mysql_stmt_reset(s);
    return found;
  }

  MYSQL* conn_ = nullptr;
  std::vector<MYSQL_STMT*> all_;
  MYSQL_STMT *known_, *insertEvent_, *findEnv_, *insertEnv_, *link_, *resource_;
};

std::unique_ptr<Direct> direct(const BenchDb& db) {
  if (db.backend == "sqlite") return std::unique_ptr<Direct>(new SqliteDirect(db.sqlitePath));
  return std::unique_ptr<Direct>(new MariaDirect(db.mariaName));
}

// ----------------------------------------------------------------------- benchmarks

void rate(benchmark::State& state) {
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SaveEvent(benchmark::State& state, std::string backend) {
  BenchDb db = freshDb(backend, kLocal);
  {
    JRXEventLogLocal log(nullptr);
    long n = 0;
    for (auto _ : state) {
      state.PauseTiming();
      JRXEvent e = makeEvent(++n);
      state.ResumeTiming();
      if (log.saveEvent(e) != 0) {
        state.SkipWithError(log.endedCommands().back().message.c_str());
        break;
      }
    }
  }
  rate(state);
  dropDb(db);
}

void BM_Direct(benchmark::State& state, std::string backend) {
  BenchDb db = freshDb(backend, kLocal);
  JRXDatabase::close();
  {
    std::unique_ptr<Direct> d = direct(db);
    long n = 0;
    for (auto _ : state) {
      state.PauseTiming();
      JRXEvent e = makeEvent(++n);
      state.ResumeTiming();
      directSave(*d, e);
    }
  }
  rate(state);
  JRXDatabase::open(db.url);
  dropDb(db);
}

// Keeps the rates so that the ratios can be printed after all runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("events/s");
      if (r.error_occurred || it == r.counters.end()) continue;
      std::string name = r.benchmark_name();
      // Wall-clock rates: on MariaDB most of a save's time is spent in the server.
      name = name.substr(0, name.find("/min_time"));
      rates[name] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  setLogSink(std::make_shared<JRXCapturingLogSink>());
  const double minTime = small() ? 0.2 : 2.0;
  for (const std::string& b : backends()) {
    benchmark::RegisterBenchmark(("saveEvent/" + b).c_str(), BM_SaveEvent, b)->MinTime(minTime)->UseRealTime();
    benchmark::RegisterBenchmark(("direct/" + b).c_str(), BM_Direct, b)->MinTime(minTime)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nsaveEvent against the same statements on the C API (events per second)\n");
  for (const std::string& b : backends()) {
    auto s = reporter.rates.find("saveEvent/" + b), d = reporter.rates.find("direct/" + b);
    if (s == reporter.rates.end() || d == reporter.rates.end()) continue;
    std::printf("  %-8s saveEvent %8.0f   direct %8.0f   ratio %.2f\n", b.c_str(), s->second,
                d->second, s->second / d->second);
  }
  benchmark::Shutdown();
  return 0;
}
