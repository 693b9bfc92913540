// The query library: a small object-relational layer over SQLite and MariaDB.
//
// A table is a class deriving from its domain. The domain carries one ASAttribute per
// column (in column order) that names the column in projections, conditions, orders and
// updates; the table class carries one value member per column (ASInt, ASVStr, ...) that an
// insert reads and a fetch fills. `operator->` of a table object gives its domain, so
// `t->status == 2` is a condition on the column and `t.status` is the value:
//
//     op_log t;                       // every table object is an independent alias
//     ASCursor c(session);
//     c.Project() << t->op_id << t->status;
//     c.Set(t->id == "req-1" && !(t->status == 4));
//     c.Order(-t->time).Limit(10, 0);
//     while (c.Fetch()) use(t.op_id.Int(), t.status.Int());
//
// Values are always bound as statement parameters; SQL text that is embedded into another
// statement (ASFilter::Query) keeps its values attached and they are bound where it ends up.
// Every failure is reported as AException carrying the database's own message.
//
// What a statement costs through the library (bench_saveProgress, bench_saveEvent: a service call
// against a C API program that sends the very same statements on a connection opened the same
// way, both taking turns in one run; medians of runs on a two-core machine). On MariaDB, where
// round trips set the price, calls run at 0.92 to 1.0 of the hand-written rate. On SQLite, where
// a statement costs a few microseconds, first reports run at 0.94 to 1.0, appended texts at 0.92
// to 0.95, events at 0.95 to 0.99, and a report that only refreshes its latest text (five short
// statements) at 0.90 to 0.92; it executes 1.30 instructions for each one of the hand-written
// program, which go to making the table objects and conditions, writing the shape key and finding
// the statement by it. What keeps it cheap: a statement's shape is written as a compact key
// without SQL (comparisons by an operator letter), hashed eight bytes at a step into an open
// table, and the text is written and prepared once per shape and connection; values are bound
// from where they are (condition nodes, value members); a statement with a LIMIT is read up to
// it, not one row past, and a select of one row is read straight into the value members; SQLite
// columns are read through their value objects, texts as their bytes, and fetched texts are moved
// into the value members, not copied; cursor states, row buffers and condition nodes are reused
// by the thread, and nodes are counted by a plain handle; table objects are made with inline
// code, their names and plan hints are the literals of the code, key lists are kept in place and
// serials come from a block of the thread's own; the thread-local pools are looked up once per
// use; a cursor whose rows fit a page is one statement without an added order; a transaction
// finds the thread's database without a lock; a MariaDB transaction opens with its first
// statement (autocommit off) and an empty one costs nothing; SQLite's begin and commit are
// prepared statements; calls into SQLite and the C++ runtime go through the loaded address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ASInlineList.h"
#include "JRXVisibility.h"

JRX_PUBLIC_BEGIN

struct ASSqlFragment;
class ASDomain;
class ASSession;
class ASValue;

// A text value of the library: owns its bytes (which may contain NUL). A Str made by
// ASFilter::Query() or ASComparison::Query() additionally carries the SQL fragment
// (bound values, table aliases) that its text stands for.
class Str {
 public:
  Str() = default;
  Str(const char* text);  // NOLINT: implicit by design, like a string literal
  Str(const char* data, size_t size);
  Str(const std::string& text);  // NOLINT
  Str(std::string text, std::shared_ptr<const ASSqlFragment> fragment);

  const char* c_str() const { return text_.c_str(); }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }  // NOLINT
  bool operator==(const Str& o) const { return text_ == o.text_; }
  bool operator!=(const Str& o) const { return text_ != o.text_; }

  const std::shared_ptr<const ASSqlFragment>& Fragment() const { return fragment_; }

 private:
  std::string text_;
  std::shared_ptr<const ASSqlFragment> fragment_;
};

class Int {
 public:
  Int(long long v = 0) : v_(v) {}  // NOLINT
  long long Value() const { return v_; }
  operator long long() const { return v_; }  // NOLINT

 private:
  long long v_;
};

// 128-bit identifier; stored as 16 bytes, `first` big-endian then `second` big-endian.
class Guid {
 public:
  Guid() = default;
  Guid(uint64_t first, uint64_t second) : first_(first), second_(second) {}
  uint64_t First() const { return first_; }
  uint64_t Second() const { return second_; }
  std::string Bytes() const;                         // the 16 stored bytes
  static Guid FromBytes(const void* data, size_t n);  // n != 16 throws AException
  bool operator==(const Guid& o) const { return first_ == o.first_ && second_ == o.second_; }
  bool operator!=(const Guid& o) const { return !(*this == o); }

 private:
  uint64_t first_ = 0;
  uint64_t second_ = 0;
};

// Bytes for a blob column. With copy == false the bytes are only referred to and must stay
// alive until the value member they are assigned to has been used.
class RealBlob {
 public:
  RealBlob(size_t length, const void* bytes, bool copy);
  const void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  std::shared_ptr<std::string> own_;
  const void* data_;
  size_t size_;
};

// What a failure means to the caller, decided by the driver from its native code.
enum ASErrorKind {
  AS_ERROR_OTHER,
  // Another session's work got in the way (deadlock victim, lock wait timeout, busy or
  // locked file, cluster certification conflict): the database has given up the statement,
  // maybe the whole transaction, and replaying the transaction from its start may succeed.
  AS_ERROR_CONFLICT,
  // An insert met an existing row with the same unique key; only the statement failed.
  AS_ERROR_DUPLICATE_KEY,
};

class AException : public std::exception {
 public:
  // `code` is the driver's native error number (0 when none); `connectionLost` tells that
  // the connection is gone and was (or will be) replaced by the session.
  explicit AException(const std::string& text, int code = 0, bool connectionLost = false,
                      ASErrorKind kind = AS_ERROR_OTHER);
  const Str& Text() const { return text_; }
  int Code() const { return code_; }
  bool ConnectionLost() const { return lost_; }
  ASErrorKind Kind() const { return kind_; }
  // A replay of the whole transaction on a fresh start may succeed.
  bool Transient() const { return lost_ || kind_ == AS_ERROR_CONFLICT; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Str text_;
  int code_;
  bool lost_;
  ASErrorKind kind_;
};

enum ASType { AS_INT, AS_INT64, AS_VSTR, AS_BINSTR, AS_TIME, AS_GUID, AS_BLOB, AS_DOUBLE };

// Column flags for the schema.
enum : unsigned { AS_COL_NONE = 0, AS_COL_AUTOINC = 1, AS_COL_NOT_NULL = 2 };

// What every database accepts alike. A text or blob column holds any bytes of any length,
// unless its schema gives it a width (for short codes that keys are made of). The values a
// row inserts or an update sets may come to at most AS_MAX_ROW_BYTES, so that every row
// fits the server's packets when it is written and read back (also joined to two others).
// Whatever goes beyond is refused with an AException before the statement runs, on every
// database.
constexpr size_t AS_MAX_ROW_BYTES = 4u << 20;

// Key kinds of ASAttribute::SetKey.
enum : int { AS_KEY_NONE = 0, AS_KEY_LEFT_JOIN = 4 };

// ---------------------------------------------------------------------------------- values

// One bound parameter or one fetched column value, as the library hands them to a database.
struct ASBindValue {
  enum Kind { Null, Integer, Real, Text, Blob };
  Kind kind = Null;
  long long i = 0;
  double d = 0;
  std::string bytes;
  // Bytes borrowed instead of `bytes`: a value member or a condition's value, alive until the
  // statement ran. Readers of a bound value go through Bytes().
  const std::string* ref = nullptr;

  const std::string& Bytes() const { return ref ? *ref : bytes; }

  static ASBindValue MakeInt(long long v) { ASBindValue b; b.kind = Integer; b.i = v; return b; }
};

class ASValue {
 public:
  explicit ASValue(ASType type) : type_(type) {}
  ASType Type() const { return type_; }

  bool IsNull() const { return null_; }
  void SetNull() { Set(true, 0, 0); b_.clear(); }

  ::Int Int() const { return ::Int(i_); }
  ::Str Str() const;  // text of a text or blob value; decimal text of a number
  long long AsInt64() const { return i_; }
  double AsDouble() const { return d_; }
  const std::string& Bytes() const { return b_; }
  size_t size() const { return b_.size(); }
  const void* voidptr() const { return b_.data(); }

  // Used by the drivers when fetching and by the typed assignments below; inline, as every
  // fetched column goes through one of them.
  void SetInt64(long long v) { Set(false, v, static_cast<double>(v)); b_.clear(); }
  void SetDouble(double v) { Set(false, static_cast<long long>(v), v); b_.clear(); }
  void SetBytes(const void* data, size_t n) {
    Set(false, 0, 0);
    if (n)
      b_.assign(static_cast<const char*>(data), n);
    else
      b_.clear();
  }
  // Takes the bytes over; `from` is left empty (with this value's former buffer where the
  // library can hand it back), to be filled again. A move, not a swap: it hands a heap
  // buffer over just the same, without the swap's care for two short texts kept in place.
  void TakeBytes(std::string& from) {
    Set(false, 0, 0);
    b_ = std::move(from);
  }

 protected:
  void Set(bool null, long long i, double d) {
    null_ = null;
    i_ = i;
    d_ = d;
  }
  ASType type_;
  bool null_ = true;
  long long i_ = 0;
  double d_ = 0;
  std::string b_;
};

class ASInt : public ASValue {
 public:
  ASInt() : ASValue(AS_INT) {}
  ASInt& operator=(int v) { SetInt64(v); return *this; }
  ASInt& operator=(const ::Int& v) { SetInt64(static_cast<int>(v.Value())); return *this; }
};

class ASInt64 : public ASValue {
 public:
  ASInt64() : ASValue(AS_INT64) {}
  ASInt64& operator=(long long v) { SetInt64(v); return *this; }
  ASInt64& operator=(const ::Int& v) { SetInt64(v.Value()); return *this; }
};

// Texts; AS_BINSTR columns hold arbitrary bytes.
class ASVStr : public ASValue {
 public:
  explicit ASVStr(ASType type = AS_VSTR) : ASValue(type) {}
  ASVStr& operator=(const char* v);
  ASVStr& operator=(const std::string& v) { SetBytes(v.data(), v.size()); return *this; }
  ASVStr& operator=(const ::Str& v) { SetBytes(v.c_str(), v.size()); return *this; }
};

// Seconds as a signed 32-bit value.
class ASTime : public ASValue {
 public:
  ASTime() : ASValue(AS_TIME) {}
  ASTime& operator=(int v) { SetInt64(v); return *this; }
};

class ASGuid : public ASValue {
 public:
  ASGuid() : ASValue(AS_GUID) {}
  ASGuid& operator=(const ::Guid& g);
  ::Guid Guid() const;  // throws AException when the stored value is not 16 bytes
};

class ASRealBlob : public ASValue {
 public:
  ASRealBlob() : ASValue(AS_BLOB) {}
  ASRealBlob& operator=(const RealBlob& b) { SetBytes(b.data(), b.size()); return *this; }
};

class ASDouble : public ASValue {
 public:
  ASDouble() : ASValue(AS_DOUBLE) {}
  ASDouble& operator=(double v) { SetDouble(v); return *this; }
};

// ------------------------------------------------------------------ attributes and conditions

class ASAttribute;
class ASComparison;
class ASFilter;
class ASSetter;
struct ASNode;

// What an operand stands for: a column of a table object, a value, or a sub-select (the
// SQL of ASFilter::Query() with its values). Operands are held by value in the conditions and
// setters made of them, so a condition costs one node and a setter none.
struct ASTerm {
  enum Kind { Column, Value, Subselect };
  Kind kind = Value;
  ASDomain* domain = nullptr;  // Column
  size_t column = 0;
  ASBindValue value;           // Value
  // Subselect: shared with the attribute it came from; null for the other kinds, so that the
  // terms of ordinary conditions make and free nothing for it.
  std::shared_ptr<const Str> sql;
};

// Anything that can stand on the right of a comparison or in an update: another attribute
// or a value (bound as a parameter).
class ASOperand {
 public:
  ASOperand(const ASAttribute& a);  // NOLINT
  ASOperand(const char* v);         // NOLINT
  ASOperand(const std::string& v);  // NOLINT
  ASOperand(const Str& v);          // NOLINT
  ASOperand(int v);                 // NOLINT
  ASOperand(long v);                // NOLINT
  ASOperand(long long v);           // NOLINT
  ASOperand(unsigned v);            // NOLINT
  ASOperand(double v);              // NOLINT
  ASOperand(const Guid& v);         // NOLINT
  ASOperand(const ASValue& v);      // NOLINT
  ASTerm term;
};

class ASExpression {
 public:
  ASExpression(const ASOperand& v) : operand_(v) {}  // NOLINT
  ASExpression(ASOperand&& v) : operand_(std::move(v)) {}  // NOLINT
  const ASOperand& Operand() const { return operand_; }

 private:
  ASOperand operand_;
};

class ASOrder {
 public:
  ASOrder(const ASAttribute& a, bool descending = false);  // NOLINT
  const ASAttribute* Attribute() const { return attr_; }
  bool Descending() const { return desc_; }

 private:
  const ASAttribute* attr_;
  bool desc_;
};

class ASAttribute {
 public:
  // A column of `domain`; registers itself as the domain's next column. `maxBytes`: the width
  // of a text column (0: any length). `column` is kept, not copied (a literal of the table
  // class): table objects are made for every statement.
  inline ASAttribute(ASDomain* domain, const char* column, ASType type,
                     unsigned flags = AS_COL_NONE, size_t maxBytes = 0);
  // A sub-select (from ASFilter::Query()), usable with In / NotIn.
  explicit ASAttribute(const Str& subselect);
  ASAttribute(const ASAttribute&) = delete;
  ASAttribute& operator=(const ASAttribute&) = delete;
  ASAttribute(ASAttribute&&) = default;

  std::string Name() const { return name_; }
  ASType Type() const { return type_; }
  unsigned Flags() const { return flags_; }
  size_t MaxBytes() const { return maxBytes_; }
  ASDomain* Domain() const { return domain_; }
  size_t Index() const { return index_; }
  const std::shared_ptr<const Str>& Subselect() const { return sub_; }  // null for a column

  // AS_KEY_LEFT_JOIN marks this column as the link of a LEFT JOINed table: the table is
  // joined with the equality conditions on this column and the join comparisons that name
  // it; its rows may be missing (NULL columns).
  void SetKey(int kind);
  int Key() const { return key_; }

  ASComparison IsNull() const;
  ASComparison In(const ASAttribute& subselect) const;
  ASComparison NotIn(const ASAttribute& subselect) const;
  ASSetter Set(const ASExpression& e) const;
  ASSetter Set(const ASOperand& v) const;  // a value or a column, without naming ASExpression
  ASSetter Set(ASOperand&& v) const;
  ASOrder operator-() const { return ASOrder(*this, true); }

 private:
  friend class ASDomain;
  ASDomain* domain_ = nullptr;
  const char* name_ = "";
  ASType type_ = AS_VSTR;
  unsigned flags_ = 0;
  size_t maxBytes_ = 0;
  size_t index_ = 0;
  int key_ = AS_KEY_NONE;
  std::shared_ptr<const Str> sub_;  // null for a column: columns are made for every statement
};

// Frees a condition node whose last handle went (the library's own).
void ASDropNode(const ASNode* node);

// A handle to a condition node, counted. A condition belongs to the thread that made it, as
// do the table objects it names, so its count is a plain one: conditions are made, copied
// and dropped for every statement.
class ASNodeRef {
 public:
  ASNodeRef() = default;
  // The first handle of a new node; `refs` is its count.
  ASNodeRef(const ASNode* node, unsigned* refs) : node_(node), refs_(refs) { ++*refs_; }
  ASNodeRef(const ASNodeRef& o) : node_(o.node_), refs_(o.refs_) {
    if (refs_) ++*refs_;
  }
  ASNodeRef(ASNodeRef&& o) noexcept : node_(o.node_), refs_(o.refs_) {
    o.node_ = nullptr;
    o.refs_ = nullptr;
  }
  ASNodeRef& operator=(const ASNodeRef& o) {
    ASNodeRef(o).swap(*this);
    return *this;
  }
  ASNodeRef& operator=(ASNodeRef&& o) noexcept {
    ASNodeRef(std::move(o)).swap(*this);
    return *this;
  }
  ~ASNodeRef() {
    if (refs_ && --*refs_ == 0) ASDropNode(node_);
  }
  void swap(ASNodeRef& o) noexcept {
    std::swap(node_, o.node_);
    std::swap(refs_, o.refs_);
  }
  const ASNode* get() const { return node_; }
  const ASNode& operator*() const { return *node_; }
  explicit operator bool() const { return node_ != nullptr; }

 private:
  const ASNode* node_ = nullptr;
  unsigned* refs_ = nullptr;
};

class ASComparison {
 public:
  ASComparison();  // the empty condition
  // Empty `sql`: the empty condition. Otherwise a join comparison: `sql` (from
  // ASComparison::Query()) becomes the ON condition joining `right` to `left`.
  ASComparison(const Str& sql, ASDomain* left, ASDomain* right);
  explicit ASComparison(ASNodeRef node) : node_(std::move(node)) {}

  bool IsEmpty() const { return !node_; }
  Str Query() const;  // SQL text of this condition (values attached, see Str)
  const ASNodeRef& Node() const { return node_; }

 private:
  ASNodeRef node_;
};

ASComparison operator==(const ASAttribute& a, ASOperand b);
ASComparison operator!=(const ASAttribute& a, ASOperand b);
ASComparison operator<(const ASAttribute& a, ASOperand b);
ASComparison operator>(const ASAttribute& a, ASOperand b);
ASComparison operator<=(const ASAttribute& a, ASOperand b);
ASComparison operator>=(const ASAttribute& a, ASOperand b);
// The empty condition is neutral: empty && c == c, empty || c == c, !empty == empty.
ASComparison operator&&(const ASComparison& a, const ASComparison& b);
ASComparison operator||(const ASComparison& a, const ASComparison& b);
ASComparison operator!(const ASComparison& a);

class ASSetter {
 public:
  ASSetter(const ASAttribute& a, const ASExpression& e) : attr_(&a), expr_(e) {}
  ASSetter(const ASAttribute& a, ASExpression&& e) : attr_(&a), expr_(std::move(e)) {}
  const ASAttribute* Attribute() const { return attr_; }
  const ASExpression& Expression() const { return expr_; }

 private:
  const ASAttribute* attr_;
  ASExpression expr_;
};

// ---------------------------------------------------------------------------------- domains

// The column indexes of one key or index of a domain, kept in place: the indexes of a table
// class are declared again with every table object, so a list must cost nothing to make and
// to drop.
class ASColumnList {
 public:
  static constexpr size_t kMax = 16;
  ASColumnList() : size_(0) {}
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  size_t operator[](size_t i) const { return columns_[i]; }
  const unsigned short* begin() const { return columns_; }
  const unsigned short* end() const { return columns_ + size_; }
  void push_back(size_t column) {
    if (size_ == kMax || column > 0xffff) TooMany();
    columns_[size_++] = static_cast<unsigned short>(column);
  }
  bool operator==(const ASColumnList& o) const {
    if (size_ != o.size_) return false;
    for (size_t i = 0; i < size_; ++i)
      if (columns_[i] != o.columns_[i]) return false;
    return true;
  }
  bool operator!=(const ASColumnList& o) const { return !(*this == o); }

 private:
  [[noreturn]] static void TooMany();
  unsigned short size_;
  unsigned short columns_[kMax];
};

struct ASIndexDef {
  const char* name = "";  // a literal of the table class: table objects are made per call
  ASColumnList columns;
  bool unique = false;
};

class ASDomain {
 public:
  // `table` is kept, not copied, like the names of columns: a literal of the table class.
  // Inline, so that its length is known where the class writes it.
  explicit ASDomain(const char* table)
      : table_(table), tableSize_(__builtin_strlen(table)), serial_(NewSerial()) {}
  ASDomain(const ASDomain&) = delete;
  ASDomain& operator=(const ASDomain&) = delete;
  virtual ~ASDomain() = default;

  std::string TableName() const { return std::string(table_, tableSize_); }
  const char* TableLiteral() const { return table_; }
  size_t TableSize() const { return tableSize_; }
  size_t Size() const { return attrs_.size(); }
  ASAttribute& Attribute(size_t i) const { return *attrs_.at(i); }
  ASValue& Value(size_t i) const { return *values_.at(i); }
  bool HasValues() const { return values_.size() == attrs_.size(); }

  // Alias identity: every domain object is its own table alias in a query.
  unsigned long Serial() const { return serial_; }

  // The columns that take part in an insert; all of them until one is removed.
  void RemoveColumn(const ASAttribute& a);
  void RestoreColumns();
  bool InInsert(size_t i) const {
    return i < attrs_.size() && (i >= removed_.size() || !removed_[i]);
  }

  // Schema: indexes created with the table.
  void AddIndex(const char* name, std::initializer_list<const ASAttribute*> columns,
                bool unique = false) {
    ASIndexDef& def = indexes_.emplace_back();
    def.name = name;
    def.unique = unique;
    for (const ASAttribute* a : columns) {
      if (!a || a->Domain() != this) ForeignIndexColumn(name);
      def.columns.push_back(a->Index());
    }
  }
  const ASInlineList<ASIndexDef, 4>& Indexes() const { return indexes_; }
  // The columns whose values identify a row, for a table without an auto-increment key
  // (which is the primary key where there is one). Its columns are NOT NULL.
  void SetPrimaryKey(std::initializer_list<const ASAttribute*> columns);
  const ASColumnList& PrimaryKey() const { return primary_; }
  // The primary key's columns: the auto-increment column, else those of SetPrimaryKey (none
  // for a table without one).
  ASColumnList KeyColumns() const;
  const ASAttribute* AutoIncrement() const { return autoinc_; }  // null for none
  bool LeftJoined() const { return leftJoined_; }  // a column has AS_KEY_LEFT_JOIN

 protected:
  // Called by the table class with its value members, in column order.
  void BindValues(std::initializer_list<ASValue*> values) {
    if (values.size() != attrs_.size()) ValuesMismatch(values.size());
    values_.clear();
    for (ASValue* v : values) values_.push_back(v);
  }

 private:
  friend class ASAttribute;
  [[noreturn]] static void ForeignIndexColumn(const char* index);
  static unsigned long NewSerial();
  [[noreturn]] void ValuesMismatch(size_t values) const;
  void Register(ASAttribute* a) {
    a->index_ = attrs_.size();
    attrs_.push_back(a);
    if ((a->flags_ & AS_COL_AUTOINC) && !autoinc_) autoinc_ = a;
  }

  const char* table_;
  size_t tableSize_;
  unsigned long serial_;
  ASInlineList<ASAttribute*, 16> attrs_;
  ASInlineList<ASValue*, 16> values_;
  std::vector<bool> removed_;  // from inserts; empty until a column is removed
  ASInlineList<ASIndexDef, 4> indexes_;
  ASColumnList primary_;
  const ASAttribute* autoinc_ = nullptr;
  bool leftJoined_ = false;
};

// Made for every column of every table object: inline, so that making one is a few stores.
inline ASAttribute::ASAttribute(ASDomain* domain, const char* column, ASType type, unsigned flags,
                                size_t maxBytes)
    : domain_(domain), name_(column), type_(type), flags_(flags), maxBytes_(maxBytes) {
  domain->Register(this);
}

// Base of table classes: `class t : public ASTable<t_domain> { ASInt a; ... }`.
template <class D>
class ASTable : public D {
 public:
  D* operator->() { return this; }
  const D* operator->() const { return this; }
  D& domain() { return *this; }
};

// -------------------------------------------------------------------------- selects and DML

class ASProjection {
 public:
  // Inline: a column for every column a select reads.
  ASProjection& operator<<(const ASAttribute& a) {
    if (!a.Domain()) NotAColumn();
    attrs_.push_back(&a);
    return *this;
  }
  ASProjection& Distinct() { distinct_ = true; return *this; }
  bool IsDistinct() const { return distinct_; }
  const ASInlineList<const ASAttribute*, 16>& Attributes() const { return attrs_; }

 private:
  [[noreturn]] static void NotAColumn();
  ASInlineList<const ASAttribute*, 16> attrs_;
  bool distinct_ = false;
};

// A select without a session: a sub-select, or the base of a cursor. Tables are those named
// by the projection, the condition and the order; they are joined through conditions only.
class ASFilter {
 public:
  ASFilter();
  ASFilter(const ASFilter&) = default;
  ASFilter& operator=(const ASFilter&) = default;
  virtual ~ASFilter();
  ASProjection& Project() { return proj_; }
  ASFilter& Set(const ASComparison& c);
  ASFilter& Order(const ASOrder& o);  // several calls add further keys
  ASFilter& Limit(unsigned long long count, unsigned long long offset = 0);
  // Plan hints, for statements whose good plan the database cannot be trusted to find on
  // every log: `table` is read through the named index only (several calls: several
  // tables), and the tables listed are joined in that order, the first one driving. A
  // sub-select made by Query() carries neither.
  // ASPrimaryKey names the table's primary key.
  ASFilter& UseIndex(const ASDomain& table, const std::string& index);
  // Inline: a literal's length is known where it is written.
  ASFilter& UseIndex(const ASDomain& table, const char* index) {
    hints_.emplace_back(&table, index);
    return *this;
  }
  ASFilter& JoinOrder(std::initializer_list<const ASDomain*> tables);
  // The rows read stay locked against other writers until the transaction ends, so that
  // writers of the same rows take turns from this select on (MariaDB: FOR UPDATE; a SQLite
  // write transaction holds the whole file already). A sub-select made by Query() locks
  // nothing.
  ASFilter& ForUpdate() { lock_ = kLockUpdate; return *this; }
  // The rows read are locked against writers until the transaction ends, but not against
  // other readers that share them (MariaDB: LOCK IN SHARE MODE; nothing on SQLite).
  ASFilter& ForShare() { lock_ = kLockShare; return *this; }
  // As ForUpdate(), but rows another transaction has locked are passed over rather than
  // waited for (MariaDB: FOR UPDATE SKIP LOCKED): for upkeep that leaves rows in use alone.
  ASFilter& ForUpdateSkipLocked() { lock_ = kLockSkipLocked; return *this; }
  enum RowLock : char { kLockNone = 0, kLockUpdate = 'u', kLockShare = 's', kLockSkipLocked = 'k' };
  ASAttribute Select() const;  // this select as a sub-select attribute
  Str Query() const;           // SQL text of this select (values attached)
  // True where this select finds a row, as a condition of an enclosing select. The tables
  // in `outer` are the enclosing select's: comparing their columns in this one's condition
  // ties it to each of their rows, which the database answers by one probe per row. Unlike
  // a Query() text, it keeps its plan hints, which the probe needs: otherwise a database
  // may read the whole sub-select once instead, however few rows the enclosing one reads.
  // The table objects named stay the caller's, as in any select.
  ASComparison Exists(std::initializer_list<const ASDomain*> outer = {}) const;

  const ASProjection& Projection() const { return proj_; }
  const ASComparison& Condition() const { return cond_; }
  const ASInlineList<ASOrder, 4>& Orders() const { return orders_; }
  bool HasLimit() const { return hasLimit_; }
  unsigned long long LimitCount() const { return limit_; }
  unsigned long long LimitOffset() const { return offset_; }
  const ASInlineList<std::pair<const ASDomain*, std::string>, 2>& IndexHints() const {
    return hints_;
  }
  const ASInlineList<const ASDomain*, 4>& JoinSequence() const { return joinOrder_; }
  bool LocksRows() const { return lock_ != kLockNone; }
  RowLock Lock() const { return lock_; }

 protected:
  ASProjection proj_;
  ASComparison cond_;
  ASInlineList<ASOrder, 4> orders_;
  bool hasLimit_ = false;
  unsigned long long limit_ = 0;
  unsigned long long offset_ = 0;
  ASInlineList<std::pair<const ASDomain*, std::string>, 2> hints_;
  ASInlineList<const ASDomain*, 4> joinOrder_;
  RowLock lock_ = kLockNone;
};

struct ASCursorState;

// A select on a session. Runs on the first Fetch(). Several cursors may be open on one
// session while other statements run on it; the rows a cursor returns do not change under
// it when the same session writes. How each driver achieves that is told in
// query/ASCursor.cpp.
class ASCursor : public ASFilter {
 public:
  explicit ASCursor(ASSession* session);
  ~ASCursor() override;
  ASCursor(const ASCursor&) = delete;
  ASCursor& operator=(const ASCursor&) = delete;
  // Non-zero while a row was fetched into the projected value members; 0 at the end.
  int Fetch();
  void Close();  // a later Fetch() runs the select again
  // Rows read per statement when a long result is fetched in pages (default 500).
  ASCursor& PageRows(unsigned long long rows);

 private:
  ASSession* session_;
  unsigned long long pageRows_ = 500;
  std::unique_ptr<ASCursorState> state_;
};

class ASUpdater {
 public:
  explicit ASUpdater(ASDomain& domain) : domain_(&domain) {}
  ASUpdater& operator<<(const ASSetter& s) { setters_.push_back(s); return *this; }
  ASUpdater& operator<<(ASSetter&& s) { setters_.push_back(std::move(s)); return *this; }
  ASUpdater& Where(const ASComparison& c) { cond_ = c; return *this; }
  long long Execute(ASSession* session);  // rows changed

 private:
  ASDomain* domain_;
  ASInlineList<ASSetter, 4> setters_;
  ASComparison cond_;
};

class ASDeleter {
 public:
  explicit ASDeleter(ASDomain& domain) : domain_(&domain) {}
  ASDeleter& Where(const ASComparison& c) { cond_ = c; return *this; }
  long long Execute(ASSession* session);  // rows deleted

 private:
  ASDomain* domain_;
  ASComparison cond_;
};

// ------------------------------------------------------------------ sessions and databases

class ASDriverConnection;

// One step of a statement's plan as the database tells it: the table (as the statement
// names it: alias or table name), the index it is read through ("PRIMARY" for the table's
// own key, ASPrimaryKey, empty for none), whether the whole table or index is walked, and whether the
// step sorts rows of its own (a temporary sort or b-tree). `detail` is the database's text.
// The name of a table's primary key in plan hints and plan steps, on every database.
extern const char* const ASPrimaryKey;

// A table as the database's catalogue describes it (ASSession::DescribeTable), or as a domain
// wants it to be. Column types are the dialect's own words, lower case, without display
// widths; an index column read through a prefix is written "name(bytes)".
struct ASIndexLayout {
  std::string name;
  bool unique = false;
  std::vector<std::string> columns;
  bool operator==(const ASIndexLayout& o) const {
    return name == o.name && unique == o.unique && columns == o.columns;
  }
};
struct ASColumnLayout {
  std::string name;
  std::string type;
};
struct ASTableLayout {
  bool exists = false;
  std::vector<ASColumnLayout> columns;
  std::vector<std::string> primaryKey;  // empty: none of its own
  std::vector<ASIndexLayout> indexes;   // the primary key not among them
  const ASColumnLayout* Column(const std::string& name) const;
  const ASIndexLayout* Index(const std::string& name) const;
};

struct ASPlanStep {
  std::string table;
  std::string index;
  bool fullScan = false;
  bool sorts = false;
  std::string detail;
};

struct ASPlan {
  std::string sql;
  std::vector<ASPlanStep> steps;
};

// One connection of one thread. Reference counted (boost::intrusive_ptr).
class ASSession {
 public:
  explicit ASSession(std::unique_ptr<ASDriverConnection> connection);
  virtual ~ASSession();
  ASSession(const ASSession&) = delete;
  ASSession& operator=(const ASSession&) = delete;

  // Inserts one row from the value members of the domain's insert columns.
  void Insert(ASDomain& domain);
  // The same, unless a row with the same unique key exists: then nothing is written and
  // the answer is false. A concurrent insert of that key that is not yet committed is
  // waited for (MariaDB) or cannot happen (SQLite writers hold the file's write lock), so
  // a false answer means the other row is there to be read by the next statement of a
  // write transaction.
  bool InsertNew(ASDomain& domain);
  long long GetInsertId();

  // Creates the table and its indexes when missing (dialect DDL from the domain).
  void CreateTable(const ASDomain& domain);
  ASTableLayout DescribeTable(const std::string& table);
  // Gives the free pages of the database back to the file system, outside a transaction;
  // false where the database does not keep them in its file (MariaDB: its tables do).
  bool Vacuum();
  // Brings the table to the domain's layout in place, creating it when missing: adds the
  // columns it lacks, gives columns the domain's types and the table the domain's primary
  // key, creates missing indexes and drops those of the table's own naming ("table_...")
  // that the domain no longer has or has otherwise. Rows are kept; a row that the new key
  // would refuse makes it fail (nothing changed on SQLite, where it runs inside the
  // caller's transaction; on MariaDB each table changes in one statement). Answers what it
  // changed, one line each (nothing when the table was as wanted).
  std::vector<std::string> ReshapeTable(const ASDomain& domain);
  const char* Dialect() const;  // "sqlite" or "mariadb"
  // Administrative statements without values (tests, tools): CREATE/DROP DATABASE and such.
  void ExecuteSql(const std::string& sql);
  // While `sink` is set, every SELECT, UPDATE and DELETE the session runs is also explained
  // and its plan appended there (tests of plans; not for production use).
  void RecordPlans(std::vector<ASPlan>* sink) { plans_ = sink; }

  // Transactions; used through ASTransaction, which nests them as savepoints.
  int TransactionDepth() const { return depth_; }
  ASDriverConnection& Connection() { return *conn_; }

  void AddRef() const;
  void Release() const;

 private:
  friend class ASTransaction;
  friend struct ASSessionAccess;
  struct Statements;
  std::unique_ptr<ASDriverConnection> conn_;
  std::unique_ptr<Statements> statements_;  // prepared statements by SQL text
  bool lost_ = false;                       // the connection went away; reconnect when safe
  int depth_ = 0;
  std::vector<ASPlan>* plans_ = nullptr;
  mutable std::atomic<int> refs_{0};
};

inline void intrusive_ptr_add_ref(const ASSession* s) { s->AddRef(); }
inline void intrusive_ptr_release(const ASSession* s) { s->Release(); }

// Held while a process brings a database's layout up to date, so that several processes
// opening the same old database change it one after the other: MariaDB's named lock of the
// session (it outlives the transactions of the session; DDL commits them), nothing on
// SQLite, where the write transaction holding the whole file is the lock. A wait longer
// than `timeoutSeconds` throws AException.
class ASSchemaLock {
 public:
  ASSchemaLock(ASSession* session, const std::string& name, int timeoutSeconds = 300);
  ~ASSchemaLock();
  ASSchemaLock(const ASSchemaLock&) = delete;
  ASSchemaLock& operator=(const ASSchemaLock&) = delete;

 private:
  ASSession* session_;
  std::string name_;
};

// What an outermost transaction will do, which decides how it meets other sessions' work:
//   AS_TRAN_WRITE  SQLite: takes the file's write lock as it begins (BEGIN IMMEDIATE), so a
//                  busy file is waited for within the busy timeout there and not failed
//                  halfway. MariaDB: READ COMMITTED, so that its searches lock the rows
//                  they find and no gaps between them, and each statement sees what other
//                  sessions committed before it (a row another writer inserted first).
//   AS_TRAN_READ   never writes; one consistent picture of the database for all its
//                  statements, without waiting for writers or holding them up (SQLite:
//                  a deferred transaction on the WAL; MariaDB: a read-only REPEATABLE READ
//                  snapshot).
// A nested transaction is a savepoint of the outermost one and takes its mode.
enum ASTransactionMode { AS_TRAN_WRITE, AS_TRAN_READ };

// A transaction that nests: the outermost begins and commits; an inner one is a savepoint
// whose Commit() releases it and whose destruction without Commit() rolls back to it.
// An outermost transaction destroyed without Commit() rolls everything back.
class ASTransaction {
 public:
  explicit ASTransaction(ASSession* session, ASTransactionMode mode = AS_TRAN_WRITE);
  ~ASTransaction();
  ASTransaction(const ASTransaction&) = delete;
  ASTransaction& operator=(const ASTransaction&) = delete;
  void Commit();
  ASSession* Session() const { return session_; }
  int Level() const { return level_; }

 private:
  ASSession* session_;
  int level_;
  bool done_ = false;
};

// The process-wide database handle: a pool that gives each thread its own connection (and a
// thread's nested uses the same one). URL forms: sqlite:PATH, sqlite::memory:,
// mysql://USER[:PASSWORD]@HOST[:PORT]/DB[?socket=PATH], and fault:<url> (the fault-injecting
// wrapper used by tests).
class ASDatabase {
 public:
  static std::shared_ptr<ASDatabase> Open(const std::string& url);
  virtual ~ASDatabase();
  ASSession* Session();  // the calling thread's session, connected on first use
  void DropSession();    // forget the calling thread's connection (after a lost server)
  const std::string& Url() const { return url_; }

 private:
  explicit ASDatabase(const std::string& url);
  struct Pool;
  std::string url_;
  std::unique_ptr<Pool> pool_;
};

JRX_PUBLIC_END
