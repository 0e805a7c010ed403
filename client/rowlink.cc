/*
 * Implements the Rowlink automation object, which stores connection properties and runs one
 * exchange with the server for each ExecSQL call. CreateRowlink builds the object and hands out
 * the interface asked for. Late-bound calls enter through GetIDsOfNames and Invoke, pass through
 * one shared dispatch table and a small handler, and end in the same getters, setters and ExecSQL
 * that a direct caller uses. The object lives by the reference count in its inner unknown, while
 * its public IUnknown methods go to whichever unknown controls it: its own, or that of an
 * enclosing aggregate.
 */
#include "client/rowlink.h"

#include <atomic>
#include <new>
#include <span>

#include "client/irowlink.h"
#include "client/module_lock.h"
#include "client/request_exchange.h"
#include "platform/automation/dispatch_table.h"
#include "protocol/default_port.h"

namespace tessaly::client {
namespace {

using automation::Bstr;
using automation::DISPID;
using automation::DISPPARAMS;
using automation::EXCEPINFO;
using automation::IID_IDispatch;
using automation::IID_IUnknown;
using automation::IID_NULL;
using automation::IUnknown;
using automation::LCID;
using automation::LPOLESTR;
using automation::REFIID;
using automation::S_OK;
using automation::VARIANT;
using automation::Variant;

// A copy of a BSTR (null stays null) in *out; false when memory ran out.
bool CopyBstr(const automation::OLECHAR* text, BSTR* out) {
  *out = nullptr;
  // Null counts as success here, so a null in *out further down can only mean a failed allocation.
  // Other texts must be real BSTRs, since their length comes from SysStringLen and not from a
  // search for a terminator.
  if (text == nullptr) return true;
  *out = automation::SysAllocStringLen(text, automation::SysStringLen(text));
  return *out != nullptr;
}

// ExecSQL's answer, built as its BSTR while the bytes arrive.
class BstrAnswer final : public AnswerSink {
 public:
  void Append(std::string_view bytes) override { bstr_.Append(bytes); }
  // Needed when a wait for data times out: ReadAndWriteToSocket then clears the partial answer and
  // appends the timeout document in its place.
  void Clear() override { bstr_.Clear(); }
  // Called once, after the exchange has ended; the string then belongs to the caller of
  // Rowlink::ExecSQL.
  BSTR Finish() { return bstr_.Finish(); }

 private:
  automation::BstrBuilder bstr_;
};

class Rowlink final : public IRowlink {
 public:
  // Without an outer unknown the object controls itself. An outer one is stored without AddRef, as
  // COM aggregation requires: the aggregate already holds the inner unknown, and a counted pointer
  // back would keep both alive for good. The module lock taken here is given back by the
  // destructor, so the two must stay paired.
  explicit Rowlink(IUnknown* outer) : inner_(*this), controlling_(outer ? outer : &inner_) {
    LockModule();
  }
  ~Rowlink() { UnlockModule(); }
  Rowlink(const Rowlink&) = delete;
  Rowlink& operator=(const Rowlink&) = delete;

  // The way to the inner unknown for CreateRowlink; inside an aggregate the public methods below
  // would lead to the outer object instead.
  IUnknown* inner() { return &inner_; }

  // IUnknown, delegated to the controlling unknown (the inner one when not aggregated).
  HRESULT QueryInterface(REFIID riid, void** out) override {
    // An aggregate must look like one object, so a query on IRowlink is answered by the
    // controlling unknown, which may offer interfaces this class does not know.
    return controlling_->QueryInterface(riid, out);
  }
  std::uint32_t AddRef() override { return controlling_->AddRef(); }
  std::uint32_t Release() override { return controlling_->Release(); }

  // IDispatch, served from the member table (RowlinkDispatch below).
  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    // The count of 1 announces that GetTypeInfo has something to give, so the two methods must
    // change together.
    if (count == nullptr) return automation::E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(std::uint32_t index, LCID, automation::ITypeInfo** info) override {
    return automation::GetStandInTypeInfo(index, info);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, std::uint32_t count, LCID lcid,
                        DISPID* ids) override;
  HRESULT Invoke(DISPID member, REFIID riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, std::uint32_t* argument_error) override;

  // IRowlink.
  HRESULT get_HostName(BSTR* value) override { return GetString(host_name_, value); }
  HRESULT put_HostName(BSTR value) override { return PutString(value, &host_name_); }
  HRESULT get_Port(std::int16_t* value) override { return GetInt16(port_, value); }
  HRESULT put_Port(std::int16_t value) override { return PutInt16(value, &port_); }
  HRESULT get_ConnectionString(BSTR* value) override {
    return GetString(connection_string_, value);
  }
  HRESULT put_ConnectionString(BSTR value) override {
    return PutString(value, &connection_string_);
  }
  HRESULT ExecSQL(BSTR sql, BSTR* result) override;
  HRESULT get_SocketTimeout(std::int16_t* value) override {
    return GetInt16(socket_timeout_, value);
  }
  HRESULT put_SocketTimeout(std::int16_t value) override {
    return PutInt16(value, &socket_timeout_);
  }
  HRESULT get_DebugLevel(std::int16_t* value) override { return GetInt16(debug_level_, value); }
  HRESULT put_DebugLevel(std::int16_t value) override { return PutInt16(value, &debug_level_); }
  HRESULT get_UseTLS(std::int16_t* value) override { return GetInt16(use_tls_, value); }
  HRESULT put_UseTLS(std::int16_t value) override { return PutInt16(value, &use_tls_); }
  HRESULT get_TLSCAFile(BSTR* value) override { return GetString(tls_ca_file_, value); }
  HRESULT put_TLSCAFile(BSTR value) override { return PutString(value, &tls_ca_file_); }
  HRESULT get_TLSCertificateFile(BSTR* value) override {
    return GetString(tls_certificate_file_, value);
  }
  HRESULT put_TLSCertificateFile(BSTR value) override {
    return PutString(value, &tls_certificate_file_);
  }
  HRESULT get_TLSKeyFile(BSTR* value) override { return GetString(tls_key_file_, value); }
  HRESULT put_TLSKeyFile(BSTR value) override { return PutString(value, &tls_key_file_); }
  HRESULT get_TLSServerName(BSTR* value) override { return GetString(tls_server_name_, value); }
  HRESULT put_TLSServerName(BSTR value) override { return PutString(value, &tls_server_name_); }

 private:
  // The object's own IUnknown: counts the object's references and answers QueryInterface.
  // Alone, the object's identity is its one IRowlink pointer (for IUnknown too); inside an
  // aggregate, this inner unknown is what the aggregate holds.
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(Rowlink& owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override {
      if (out == nullptr) return automation::E_POINTER;
      // An aggregate asking for IUnknown must get this inner object, because the IRowlink pointer
      // would only delegate back to the aggregate itself. Standing alone, the IRowlink pointer
      // serves all three identifiers, which keeps the identity the same whichever one is asked
      // for.
      if (riid == IID_IUnknown && owner_.controlling_ != this) {
        *out = static_cast<IUnknown*>(this);  // an aggregate's view of its part
      } else if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IRowlink) {
        *out = static_cast<IRowlink*>(&owner_);
      } else {
        *out = nullptr;
        // *out has been set to null by now, so a caller that ignores the result finds no stale
        // pointer.
        return automation::E_NOINTERFACE;
      }
      // Counts through the pointer handed out, not through this object: an IRowlink pointer inside
      // an aggregate raises the outer object's count, and the inner unknown raises its own.
      static_cast<IUnknown*>(*out)->AddRef();
      return S_OK;
    }
    std::uint32_t AddRef() override { return references_.fetch_add(1) + 1; }
    std::uint32_t Release() override {
      // fetch_sub gives the value before the subtraction, so with two references left the threads
      // releasing them get 1 and 0, and just one of them deletes.
      const std::uint32_t left = references_.fetch_sub(1) - 1;
      // This inner unknown is a member of the owner and dies with it; after the delete only the
      // local `left` may be used.
      if (left == 0) delete &owner_;
      return left;
    }

   private:
    Rowlink& owner_;
    // Starts at zero, not one: CreateRowlink takes the first reference itself.
    std::atomic<std::uint32_t> references_{0};
  };

  static HRESULT GetString(const Bstr& stored, BSTR* value) {
    if (value == nullptr) return automation::E_POINTER;
    return CopyBstr(stored.get(), value) ? S_OK : automation::E_OUTOFMEMORY;
  }
  static HRESULT PutString(const automation::OLECHAR* value, Bstr* stored) {
    BSTR copy = nullptr;
    // The copy is made before the stored value is touched, so when memory runs out the property
    // keeps its old text. Attach then takes over the copy without making another.
    if (!CopyBstr(value, &copy)) return automation::E_OUTOFMEMORY;
    *stored = Bstr::Attach(copy);
    return S_OK;
  }
  static HRESULT GetInt16(std::int16_t stored, std::int16_t* value) {
    if (value == nullptr) return automation::E_POINTER;
    *value = stored;
    return S_OK;
  }
  // Takes any value unchecked; what a negative or zero number means is settled where the exchange
  // uses it.
  static HRESULT PutInt16(std::int16_t value, std::int16_t* stored) {
    *stored = value;
    return S_OK;
  }

  InnerUnknown inner_;
  // Not owned, and never null: it is either the outer unknown or inner_.
  IUnknown* controlling_;
  Bstr host_name_;
  // Signed because automation passes it as a VT_I2. Port 40000 is therefore put as 40000 - 65536 =
  // -25536, and the cast to an unsigned 16-bit number at the connect turns it back into 40000.
  std::int16_t port_ = protocol::kDefaultPort;
  Bstr connection_string_;
  std::int16_t socket_timeout_ = 30;
  std::int16_t debug_level_ = 1;
  // Any value but 0 turns TLS on, so the -1 that automation uses for true works as well as 1.
  std::int16_t use_tls_ = 0;
  Bstr tls_ca_file_;
  Bstr tls_certificate_file_;
  Bstr tls_key_file_;
  Bstr tls_server_name_;
};

HRESULT Rowlink::ExecSQL(BSTR sql, BSTR* result) {
  if (result == nullptr) return automation::E_POINTER;
  *result = nullptr;
  // No exception may cross the interface. When memory runs out before the answer is finished,
  // *result is still null, so the caller has nothing to free.
  try {
    // The properties are copied for this one call, with texts turned into UTF-8 and an unset one
    // into an empty text.
    ExchangeSettings settings;
    settings.host_name = host_name_.Utf8();
    settings.port = port_;
    settings.connection_string = connection_string_.Utf8();
    settings.socket_timeout = socket_timeout_;
    settings.debug_level = debug_level_;
    // With UseTLS at 0 `settings.tls` stays unset, which makes the exchange speak the plain
    // protocol whatever the other TLS properties hold.
    if (use_tls_ != 0) {
      settings.tls = TlsSettings{tls_ca_file_.Utf8(), tls_certificate_file_.Utf8(),
                                 tls_key_file_.Utf8(), tls_server_name_.Utf8()};
    }
    // The answer is converted read by read as it arrives, never held as UTF-8 whole.
    BstrAnswer answer;
    // The namespace is needed: inside this member the bare name ExecSQL would find the member
    // itself.
    client::ExecSQL(platform::PosixSocketApi(), automation::Utf8FromBstr(sql), settings, answer);
    *result = answer.Finish();
  } catch (const std::bad_alloc&) {
    return automation::E_OUTOFMEMORY;
  }
  // Failed lookups, connections and handshakes also end here; they reach the caller as an XML
  // failure document in *result, not as an error code.
  return S_OK;
}

// Handlers of the dispatch table, one shape per kind of member.
template <HRESULT (Rowlink::*Getter)(BSTR*)>
HRESULT DispatchGetString(Rowlink& object, std::span<Variant>, VARIANT* result, EXCEPINFO*) {
  // The variant gets its type and a null string before the getter runs, so it is well formed even
  // when the getter fails. None of the handlers checks `result` or the number of arguments; both
  // must be right when the table calls them.
  result->vt = automation::VT_BSTR;
  result->bstrVal = nullptr;
  return (object.*Getter)(&result->bstrVal);
}
template <HRESULT (Rowlink::*Setter)(BSTR)>
HRESULT DispatchPutString(Rowlink& object, std::span<Variant> arguments, VARIANT*, EXCEPINFO*) {
  // Reads bstrVal without looking at the variant's type, so the argument must already be a
  // VT_BSTR, as the table row declares. The setter stores its own copy and leaves the argument's
  // string alone.
  return (object.*Setter)(arguments[0].value().bstrVal);
}
// Since the member is a template argument, each property gets its own plain function of the one
// signature that the table rows need.
template <HRESULT (Rowlink::*Getter)(std::int16_t*)>
HRESULT DispatchGetInt16(Rowlink& object, std::span<Variant>, VARIANT* result, EXCEPINFO*) {
  result->vt = automation::VT_I2;
  return (object.*Getter)(&result->iVal);
}
template <HRESULT (Rowlink::*Setter)(std::int16_t)>
HRESULT DispatchPutInt16(Rowlink& object, std::span<Variant> arguments, VARIANT*, EXCEPINFO*) {
  // As with strings, the type is taken on trust from the row, here VT_I2.
  return (object.*Setter)(arguments[0].value().iVal);
}
HRESULT CallExecSQL(Rowlink& object, std::span<Variant> arguments, VARIANT* result, EXCEPINFO*) {
  result->vt = automation::VT_BSTR;
  result->bstrVal = nullptr;
  // The argument's string is only read, while the answer is a new string that the result variant
  // carries out to the caller.
  return object.ExecSQL(arguments[0].value().bstrVal, &result->bstrVal);
}

// IRowlink's members in the interface's order, with their dispatch identifiers. Names are
// found without regard to case ("execsql" reaches ExecSQL).
const automation::DispatchTable<Rowlink>& RowlinkDispatch() {
  using automation::MemberKind;
  using automation::VT_BSTR;
  using automation::VT_I2;
  using Table = automation::DispatchTable<Rowlink>;
  // Built once, on the first call, and shared by all objects, so it must hold nothing that belongs
  // to a single one. A property takes two rows with the same identifier, told apart by their kind:
  // Port has a get row without arguments and a put row that lists one VT_I2. A new member needs
  // its rows here as well as its place in the interface.
  static const Table table({
      {{"HostName", DISPID_HostName, MemberKind::kPropertyGet, {}},
       &DispatchGetString<&Rowlink::get_HostName>},
      {{"HostName", DISPID_HostName, MemberKind::kPropertyPut, {VT_BSTR}},
       &DispatchPutString<&Rowlink::put_HostName>},
      {{"Port", DISPID_Port, MemberKind::kPropertyGet, {}}, &DispatchGetInt16<&Rowlink::get_Port>},
      {{"Port", DISPID_Port, MemberKind::kPropertyPut, {VT_I2}},
       &DispatchPutInt16<&Rowlink::put_Port>},
      {{"ConnectionString", DISPID_ConnectionString, MemberKind::kPropertyGet, {}},
       &DispatchGetString<&Rowlink::get_ConnectionString>},
      {{"ConnectionString", DISPID_ConnectionString, MemberKind::kPropertyPut, {VT_BSTR}},
       &DispatchPutString<&Rowlink::put_ConnectionString>},
      {{"ExecSQL", DISPID_ExecSQL, MemberKind::kMethod, {VT_BSTR}}, &CallExecSQL},
      {{"SocketTimeout", DISPID_SocketTimeout, MemberKind::kPropertyGet, {}},
       &DispatchGetInt16<&Rowlink::get_SocketTimeout>},
      {{"SocketTimeout", DISPID_SocketTimeout, MemberKind::kPropertyPut, {VT_I2}},
       &DispatchPutInt16<&Rowlink::put_SocketTimeout>},
      {{"DebugLevel", DISPID_DebugLevel, MemberKind::kPropertyGet, {}},
       &DispatchGetInt16<&Rowlink::get_DebugLevel>},
      {{"DebugLevel", DISPID_DebugLevel, MemberKind::kPropertyPut, {VT_I2}},
       &DispatchPutInt16<&Rowlink::put_DebugLevel>},
      {{"UseTLS", DISPID_UseTLS, MemberKind::kPropertyGet, {}},
       &DispatchGetInt16<&Rowlink::get_UseTLS>},
      {{"UseTLS", DISPID_UseTLS, MemberKind::kPropertyPut, {VT_I2}},
       &DispatchPutInt16<&Rowlink::put_UseTLS>},
      {{"TLSCAFile", DISPID_TLSCAFile, MemberKind::kPropertyGet, {}},
       &DispatchGetString<&Rowlink::get_TLSCAFile>},
      {{"TLSCAFile", DISPID_TLSCAFile, MemberKind::kPropertyPut, {VT_BSTR}},
       &DispatchPutString<&Rowlink::put_TLSCAFile>},
      {{"TLSCertificateFile", DISPID_TLSCertificateFile, MemberKind::kPropertyGet, {}},
       &DispatchGetString<&Rowlink::get_TLSCertificateFile>},
      {{"TLSCertificateFile", DISPID_TLSCertificateFile, MemberKind::kPropertyPut, {VT_BSTR}},
       &DispatchPutString<&Rowlink::put_TLSCertificateFile>},
      {{"TLSKeyFile", DISPID_TLSKeyFile, MemberKind::kPropertyGet, {}},
       &DispatchGetString<&Rowlink::get_TLSKeyFile>},
      {{"TLSKeyFile", DISPID_TLSKeyFile, MemberKind::kPropertyPut, {VT_BSTR}},
       &DispatchPutString<&Rowlink::put_TLSKeyFile>},
      {{"TLSServerName", DISPID_TLSServerName, MemberKind::kPropertyGet, {}},
       &DispatchGetString<&Rowlink::get_TLSServerName>},
      {{"TLSServerName", DISPID_TLSServerName, MemberKind::kPropertyPut, {VT_BSTR}},
       &DispatchPutString<&Rowlink::put_TLSServerName>},
  });
  return table;
}

HRESULT Rowlink::GetIDsOfNames(REFIID riid, LPOLESTR* names, std::uint32_t count, LCID lcid,
                               DISPID* ids) {
  return RowlinkDispatch().GetIDsOfNames(riid, names, count, lcid, ids);
}

HRESULT Rowlink::Invoke(DISPID member, REFIID riid, LCID lcid, std::uint16_t flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                        std::uint32_t* argument_error) {
  // The table keeps no object of its own, so this one goes along for the handler to work on.
  return RowlinkDispatch().Invoke(*this, member, riid, lcid, flags, params, result, exception,
                                  argument_error);
}

}  // namespace

HRESULT CreateRowlink(IUnknown* outer, REFIID riid, void** out) {
  if (out == nullptr) return automation::E_POINTER;
  *out = nullptr;
  // An aggregate must ask for IUnknown at creation, since that is the only query that yields the
  // inner unknown; another interface would delegate to the outer object and leave it no hold on
  // its part.
  if (outer != nullptr && riid != IID_IUnknown) return automation::CLASS_E_NOAGGREGATION;
  // The plain form of new would throw through the interface; this one gives null, which becomes an
  // error code.
  Rowlink* object = new (std::nothrow) Rowlink(outer);
  if (object == nullptr) return automation::E_OUTOFMEMORY;
  // The inner unknown holds the object's life: take one reference for the query, then drop
  // it, so a refused interface destroys the object again.
  IUnknown* inner = object->inner();
  // For an object standing alone, a granted query takes the count through 1, 2 and 1, and the
  // caller holds what is left. A refused one takes it from 1 to 0, so neither `object` nor `inner`
  // may be used after the Release.
  inner->AddRef();
  HRESULT hr = inner->QueryInterface(riid, out);
  inner->Release();
  return hr;
}

}  // namespace tessaly::client
