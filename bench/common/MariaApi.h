// The MariaDB C API as the direct baselines use it: one connection to a database of the
// benchmark's server, prepared statements kept until the end, errors as exceptions.
#pragma once

#include <mysql.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSettings.h"

namespace opbench {

struct MariaTarget {
  std::string user, password, host, socket;
  unsigned port = 0;
};

// mysql://USER[:PASSWORD]@HOST[:PORT]/...[?socket=PATH]
inline MariaTarget mariaTarget(const std::string& url) {
  MariaTarget m;
  std::string rest = url.substr(url.find("://") + 3);
  size_t at = rest.rfind('@', rest.find('/'));
  std::string cred = rest.substr(0, at);
  rest = rest.substr(at + 1);
  size_t colon = cred.find(':');
  m.user = cred.substr(0, colon);
  if (colon != std::string::npos) m.password = cred.substr(colon + 1);
  std::string hostPort = rest.substr(0, rest.find('/'));
  colon = hostPort.find(':');
  m.host = hostPort.substr(0, colon);
  if (colon != std::string::npos)
    m.port = static_cast<unsigned>(std::atoi(hostPort.c_str() + colon + 1));
  size_t sock = rest.find("socket=");
  if (sock != std::string::npos) m.socket = rest.substr(sock + 7, rest.find('&', sock) - sock - 7);
  return m;
}

// Parameters of one execution, owning the values the binds point at.
struct MariaParams {
  std::vector<MYSQL_BIND> binds;
  std::vector<std::unique_ptr<std::string>> texts;
  std::vector<std::unique_ptr<long long>> ints;
  std::vector<std::unique_ptr<unsigned long>> lengths;
  MariaParams& text(const std::string& v) { return bytes(v, MYSQL_TYPE_STRING); }
  MariaParams& blob(const std::string& v) { return bytes(v, MYSQL_TYPE_BLOB); }
  MariaParams& bytes(const std::string& v, enum_field_types type) {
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
  MariaParams& null() {
    MYSQL_BIND b;
    std::memset(&b, 0, sizeof b);
    b.buffer_type = MYSQL_TYPE_NULL;
    binds.push_back(b);
    return *this;
  }
  MariaParams& integer(long long v) {
    ints.emplace_back(new long long(v));
    MYSQL_BIND b;
    std::memset(&b, 0, sizeof b);
    b.buffer_type = MYSQL_TYPE_LONGLONG;
    b.buffer = ints.back().get();
    binds.push_back(b);
    return *this;
  }
};

class MariaApi {
 public:
  // `charset`, when given, is the connection's character set.
  explicit MariaApi(const std::string& database, const char* charset = nullptr) {
    MariaTarget u = mariaTarget(mariaServer());
    conn_ = mysql_init(nullptr);
    if (charset) mysql_options(conn_, MYSQL_SET_CHARSET_NAME, charset);
    if (!mysql_real_connect(conn_, u.host.c_str(), u.user.c_str(),
                            u.password.empty() ? nullptr : u.password.c_str(), database.c_str(),
                            u.port, u.socket.empty() ? nullptr : u.socket.c_str(), 0))
      throw std::runtime_error(mysql_error(conn_));
  }
  ~MariaApi() {
    for (MYSQL_STMT* s : all_) mysql_stmt_close(s);
    mysql_close(conn_);
  }
  MariaApi(const MariaApi&) = delete;
  MariaApi& operator=(const MariaApi&) = delete;

  // Transactions as a hand-written program keeps them cheapest: autocommit off, so that the
  // first statement opens one, and commit() ends it.
  void autocommit(bool on) {
    if (mysql_autocommit(conn_, on ? 1 : 0) != 0) throw std::runtime_error(mysql_error(conn_));
  }
  void commit() {
    if (mysql_commit(conn_) != 0) throw std::runtime_error(mysql_error(conn_));
  }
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
  static void execute(MYSQL_STMT* s, MariaParams& p) {
    if (mysql_stmt_bind_param(s, p.binds.data()) != 0 || mysql_stmt_execute(s) != 0)
      throw std::runtime_error(mysql_stmt_error(s));
  }
  // Whether a row came back; its first `count` columns (integers) into `ints` and, when
  // `bytes` is given, the column after them as bytes. Only these columns are bound, and the
  // rest of the result is discarded.
  static bool fetchOne(MYSQL_STMT* s, MariaParams& p, long long* ints, unsigned count,
                       std::string* bytes = nullptr) {
    execute(s, p);
    MYSQL_BIND out[4];
    std::memset(out, 0, sizeof out);
    for (unsigned c = 0; c < count; ++c) {
      out[c].buffer_type = MYSQL_TYPE_LONGLONG;
      out[c].buffer = &ints[c];
    }
    unsigned long length = 0;
    if (bytes) {
      // Room for the usual short text; a longer one is fetched again whole.
      bytes->resize(256);
      out[count].buffer_type = MYSQL_TYPE_BLOB;
      out[count].buffer = &(*bytes)[0];
      out[count].buffer_length = bytes->size();
      out[count].length = &length;
    }
    mysql_stmt_bind_result(s, out);
    const int rc = mysql_stmt_fetch(s);
    const bool found = rc == 0 || rc == MYSQL_DATA_TRUNCATED;
    if (found && bytes) {
      if (length > bytes->size()) {
        bytes->resize(length);
        out[count].buffer = &(*bytes)[0];
        out[count].buffer_length = length;
        mysql_stmt_fetch_column(s, &out[count], count, 0);
      }
      bytes->resize(length);
    }
    mysql_stmt_free_result(s);
    return found;
  }
  // Whether a row came back; its first column (an integer) into `value` when given.
  static bool firstInt(MYSQL_STMT* s, MariaParams& p, long long* value) {
    long long v = 0;
    const bool found = fetchOne(s, p, &v, 1);
    if (found && value) *value = v;
    return found;
  }
  static int insertId(MYSQL_STMT* s) { return static_cast<int>(mysql_stmt_insert_id(s)); }

  // The key of an env_log row, inserted when missing (see SqliteApi::envRow); the row found
  // stays locked against the sweep until the commit, as the logs keep it.
  static constexpr const char* kFindEnv =
      "SELECT id FROM env_log WHERE eid = ? AND title = ? LIMIT 1 LOCK IN SHARE MODE";
  static constexpr const char* kInsertEnv = "INSERT INTO env_log (eid, title, type) VALUES (?, ?, ?)";
  static int envRow(MYSQL_STMT* find, MYSQL_STMT* insert, const std::string& eid,
                    const std::string& title, const std::string& type) {
    MariaParams p;
    p.blob(eid).text(title);
    long long id = 0;
    if (firstInt(find, p, &id)) return static_cast<int>(id);
    MariaParams i;
    i.blob(eid).text(title).text(type);
    execute(insert, i);
    return insertId(insert);
  }

 private:
  MYSQL* conn_ = nullptr;
  std::vector<MYSQL_STMT*> all_;
};

}  // namespace opbench
