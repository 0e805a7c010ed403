// The Rowlink object's COM surface, created directly: identities, dispatch by name and by
// identifier, the interface's own table, aggregation and the library lock count.
#include "client/rowlink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/irowlink.h"
#include "client/module_lock.h"
#include "tests/client/scripted_server.h"

namespace tessaly::client {
namespace {

using namespace automation;

// Owns one reference on an interface.
template <typename T>
class Ref {
 public:
  Ref() = default;
  ~Ref() {
    if (p_ != nullptr) p_->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  // The slot is handed out as it is, without releasing what it holds: filling a Ref twice would
  // leak the first reference.
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// Takes the arguments in call order and passes them last to first, as IDispatch::Invoke expects.
// The VARIANTs in `reversed` are shallow copies, so `arguments` keeps owning the strings and must
// outlive the call.
HRESULT InvokeMember(IDispatch* object, DISPID id, std::uint16_t flags,
                     std::vector<Variant>* arguments, VARIANT* result) {
  std::vector<VARIANT> reversed;
  for (auto it = arguments->rbegin(); it != arguments->rend(); ++it) reversed.push_back(*it->get());
  // A property put has to mark its value with the named argument DISPID_PROPERTYPUT, so a put of
  // one value goes out with one argument and one name; gets and method calls carry no names.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                    static_cast<std::uint32_t>(reversed.size()),
                    flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
  std::uint32_t argument_error = 0;
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr,
                        &argument_error);
}

Variant Get(IDispatch* object, DISPID id) {
  std::vector<Variant> none;
  Variant result;
  EXPECT_EQ(InvokeMember(object, id, DISPATCH_PROPERTYGET, &none, result.get()), S_OK) << id;
  return result;
}

HRESULT Put(IDispatch* object, DISPID id, Variant value) {
  std::vector<Variant> arguments;
  arguments.push_back(std::move(value));
  return InvokeMember(object, id, DISPATCH_PROPERTYPUT, &arguments, nullptr);
}

// The name is taken by value because GetIDsOfNames wants pointers to writable characters, which a
// const string would not give.
DISPID IdOf(IDispatch* object, std::u16string name) {
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  return id;
}

class RowlinkTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use rowlink_
  // without checking it for null. Each test starts with an object of its own.
  void SetUp() override { ASSERT_EQ(CreateRowlink(nullptr, IID_IRowlink, rowlink_.out()), S_OK); }
  Ref<IRowlink> rowlink_;
};

TEST_F(RowlinkTest, StartsWithTheInitialValuesByTableAndByDispatch) {
  std::int16_t value = 0;
  BSTR text = reinterpret_cast<BSTR>(1);  // must be overwritten
  EXPECT_EQ(rowlink_->get_Port(&value), S_OK);
  EXPECT_EQ(value, 9628);
  EXPECT_EQ(rowlink_->get_SocketTimeout(&value), S_OK);
  EXPECT_EQ(value, 30);
  EXPECT_EQ(rowlink_->get_DebugLevel(&value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(rowlink_->get_HostName(&text), S_OK);
  // A string that was never set reads as a null BSTR, COM's other spelling of the empty string, so
  // there is nothing to free.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(rowlink_->get_ConnectionString(&text), S_OK);
  EXPECT_EQ(text, nullptr);

  Variant port = Get(rowlink_.get(), DISPID_Port);
  EXPECT_EQ(port.vt(), VT_I2);
  EXPECT_EQ(port.value().iVal, 9628);
  Variant host = Get(rowlink_.get(), DISPID_HostName);
  EXPECT_EQ(host.vt(), VT_BSTR);
  EXPECT_EQ(host.value().bstrVal, nullptr);
}

TEST_F(RowlinkTest, NamesResolveWithoutRegardToCase) {
  // The identifiers stand as plain numbers instead of the DISPID constants, so renumbering a
  // constant makes this test fail.
  const std::vector<std::pair<std::u16string, DISPID>> cases = {
      {u"HostName", 1},
      {u"HOSTNAME", 1},
      {u"port", 2},
      {u"connectionstring", 3},
      {u"execsql", 4},
      {u"ExecSQL", 4},
      {u"sockettimeout", 5},
      {u"DebugLevel", 6},
      {u"UseTLS", 7},
      {u"tlscafile", 8},
      {u"TLSCertificateFile", 9},
      {u"TLSKeyFile", 10},
      {u"TLSServerName", 11},
  };
  for (const auto& [name, id] : cases) {
    EXPECT_EQ(IdOf(rowlink_.get(), name), id) << std::string(name.begin(), name.end());
  }
  std::u16string unknown = u"Execute";
  LPOLESTR names[] = {unknown.data()};
  DISPID id = 0;
  EXPECT_EQ(rowlink_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(RowlinkTest, PropertiesKeepWhatWasPutLast) {
  // The property is a signed 16-bit number and takes negative values as they are; a port above
  // 32767 has to travel this way, 65535 as -1.
  EXPECT_EQ(Put(rowlink_.get(), DISPID_Port, Variant::I2(-1)), S_OK);
  EXPECT_EQ(Get(rowlink_.get(), DISPID_Port).value().iVal, -1);
  // A 32-bit variant is accepted as long as its value fits 16 bits: -5 does, while the 70000 below
  // is beyond 32767, is refused and leaves the initial 1 in place.
  EXPECT_EQ(Put(rowlink_.get(), DISPID_SocketTimeout, Variant::I4(-5)), S_OK);
  EXPECT_EQ(Get(rowlink_.get(), DISPID_SocketTimeout).value().iVal, -5);
  EXPECT_EQ(Put(rowlink_.get(), DISPID_DebugLevel, Variant::I4(70000)), DISP_E_OVERFLOW);
  EXPECT_EQ(Get(rowlink_.get(), DISPID_DebugLevel).value().iVal, 1);

  EXPECT_EQ(Put(rowlink_.get(), DISPID_HostName, Variant::String(u"first")), S_OK);
  EXPECT_EQ(Put(rowlink_.get(), DISPID_HostName, Variant::String(u"Zo\u00EB")), S_OK);
  EXPECT_EQ(BstrView(Get(rowlink_.get(), DISPID_HostName).value().bstrVal), u"Zo\u00EB");
  // Through the table a null BSTR is a valid value that clears the text, unlike the null variant,
  // which dispatch refuses with DISP_E_TYPEMISMATCH.
  EXPECT_EQ(rowlink_->put_HostName(nullptr), S_OK);
  BSTR text = reinterpret_cast<BSTR>(1);  // must be overwritten
  EXPECT_EQ(rowlink_->get_HostName(&text), S_OK);
  EXPECT_EQ(text, nullptr);

  Bstr connection(u"DSN=a");
  EXPECT_EQ(rowlink_->put_ConnectionString(connection.get()), S_OK);
  EXPECT_EQ(rowlink_->get_ConnectionString(&text), S_OK);
  EXPECT_NE(text, connection.get());  // a fresh copy for the caller
  EXPECT_EQ(BstrView(text), u"DSN=a");
  SysFreeString(text);
}

struct InvokeCase {
  std::string name;
  DISPID id;
  std::uint16_t flags;
  std::vector<Variant> arguments;
  HRESULT expected;
};

TEST_F(RowlinkTest, InvokeRefusesWhatTheMembersDoNotTake) {
  std::vector<InvokeCase> cases;
  cases.push_back({"unknown member", 12, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND});
  cases.push_back(
      {"put of the method", DISPID_ExecSQL, DISPATCH_PROPERTYPUT, {}, DISP_E_MEMBERNOTFOUND});
  cases.back().arguments.push_back(Variant::String(u"x"));
  cases.push_back(
      {"method without its argument", DISPID_ExecSQL, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT});
  cases.push_back(
      {"get with an argument", DISPID_Port, DISPATCH_PROPERTYGET, {}, DISP_E_BADPARAMCOUNT});
  cases.back().arguments.push_back(Variant::I2(1));
  cases.push_back({"string property given a null",
                   DISPID_HostName,
                   DISPATCH_PROPERTYPUT,
                   {},
                   DISP_E_TYPEMISMATCH});
  cases.back().arguments.push_back(Variant::Null());
  cases.push_back(
      {"method given a null", DISPID_ExecSQL, DISPATCH_METHOD, {}, DISP_E_TYPEMISMATCH});
  cases.back().arguments.push_back(Variant::Null());
  for (InvokeCase& c : cases) {
    Variant result;
    EXPECT_EQ(InvokeMember(rowlink_.get(), c.id, c.flags, &c.arguments, result.get()), c.expected)
        << c.name;
  }
  // Invoke's interface identifier is reserved and must be IID_NULL. Member, flags and argument
  // count are valid here, so the refusal can come from nothing but IID_IDispatch.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(rowlink_->Invoke(DISPID_Port, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, nullptr,
                             nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST_F(RowlinkTest, ExecSqlByDispatchIdentifierReturnsTheAnswer) {
  // The answer comes in two reads that cut its one two-byte character in half.
  const std::string head = "<?xml version=\"1.0\"?>\r\n<result state=\"success\">Zo\xC3";
  // The head ends with 0xC3 and the rest begins with 0xAB, the two bytes of one character.
  // Converting each read by itself would garble it, so the comparison with `answer` holds only if
  // the bytes are joined before they are decoded.
  const std::string answer = head + "\xAB</result>";
  testing::ScriptedServer server(
      {testing::Send(head), testing::Pause(), testing::Send(answer.substr(head.size()))});
  EXPECT_EQ(Put(rowlink_.get(), IdOf(rowlink_.get(), u"hostname"), Variant::String(u"127.0.0.1")),
            S_OK);
  // The kernel may pick a port above 32767, which fits the signed property only after wrapping:
  // 40000 becomes 40000 - 65536 = -25536.
  EXPECT_EQ(Put(rowlink_.get(), IdOf(rowlink_.get(), u"port"),
                Variant::I4(static_cast<std::int16_t>(server.port()))),
            S_OK);
  EXPECT_EQ(
      Put(rowlink_.get(), IdOf(rowlink_.get(), u"connectionstring"), Variant::String(u"DSN=x")),
      S_OK);
  std::vector<Variant> arguments;
  arguments.push_back(Variant::String(u"SELECT '\u65E5\u672C'"));
  Variant result;
  ASSERT_EQ(InvokeMember(rowlink_.get(), DISPID_ExecSQL, DISPATCH_METHOD, &arguments, result.get()),
            S_OK);
  ASSERT_EQ(result.vt(), VT_BSTR);
  EXPECT_EQ(Utf8FromBstr(result.value().bstrVal), answer);
  EXPECT_NE(server.Served().request.find("<sql>SELECT '\xE6\x97\xA5\xE6\x9C\xAC'</sql>"),
            std::string::npos);
  EXPECT_EQ(Get(rowlink_.get(), DISPID_Port).value().iVal,
            static_cast<std::int16_t>(server.port()));  // the call changed no property
}

TEST_F(RowlinkTest, AnswersForItsThreeInterfacesWithOnePointer) {
  const std::vector<std::pair<IID, HRESULT>> cases = {
      {IID_IUnknown, S_OK},           {IID_IDispatch, S_OK},
      {IID_IRowlink, S_OK},           {IID_IClassFactory, E_NOINTERFACE},
      {CLSID_Rowlink, E_NOINTERFACE},
  };
  for (const auto& [iid, expected] : cases) {
    // Starts non-null so that the null after a refusal is proven to be written by QueryInterface.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(rowlink_->QueryInterface(iid, &out), expected) << GuidToString(iid);
    if (expected == S_OK) {
      EXPECT_EQ(out, static_cast<void*>(static_cast<IUnknown*>(rowlink_.get())));
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  std::uint32_t count = 0;
  EXPECT_EQ(rowlink_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
}

// A controlling unknown that counts the references delegated to it.
class Outer final : public IUnknown {
 public:
  // Refuses each interface, so an E_NOINTERFACE for something Rowlink supports shows that the
  // question came here.
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++references; }
  std::uint32_t Release() override { return --references; }
  // Starts with the test's own reference. The object lives on the stack, so Release counts down
  // and deletes nothing.
  std::uint32_t references = 1;
};

TEST(RowlinkAggregationTest, JoinsAnAggregateOnlyThroughIUnknown) {
  Outer outer;
  void* out = reinterpret_cast<void*>(1);
  // COM lets an object join an aggregate only when IUnknown is asked for, because the outer object
  // needs the inner unknown that does not delegate.
  EXPECT_EQ(CreateRowlink(&outer, IID_IDispatch, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);

  const std::int32_t locks = ModuleLockCount();
  IUnknown* inner = nullptr;
  // `inner` is that unknown: its references belong to the object itself and do not show in
  // outer.references.
  ASSERT_EQ(CreateRowlink(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  IRowlink* rowlink = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IRowlink, reinterpret_cast<void**>(&rowlink)), S_OK);
  EXPECT_NE(static_cast<void*>(rowlink), static_cast<void*>(inner));
  EXPECT_EQ(outer.references, 2u);  // the interface's reference went to the aggregate
  void* from_interface = nullptr;
  // IDispatch is one of the object's own interfaces; it is refused here because the interface
  // pointer passes the question on to outer.
  EXPECT_EQ(rowlink->QueryInterface(IID_IDispatch, &from_interface), E_NOINTERFACE);  // outer's
  // The order matters: this Release runs through the object, which `inner` keeps alive, and takes
  // outer's count from 2 back to 1. Releasing `inner` first would destroy the object under
  // `rowlink`.
  rowlink->Release();
  EXPECT_EQ(outer.references, 1u);
  EXPECT_EQ(ModuleLockCount(), locks + 1);
  inner->Release();
  EXPECT_EQ(ModuleLockCount(), locks);
}

TEST(RowlinkLifetimeTest, EachObjectHoldsOneLibraryLock) {
  const std::int32_t locks = ModuleLockCount();
  IDispatch* first = nullptr;
  IDispatch* second = nullptr;
  ASSERT_EQ(CreateRowlink(nullptr, IID_IDispatch, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(CreateRowlink(nullptr, IID_IDispatch, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(ModuleLockCount(), locks + 2);
  // Locks count objects, not references: this extra pair leaves the object alive, and the Release
  // after it ends the object and returns one lock.
  first->AddRef();
  first->Release();
  first->Release();
  EXPECT_EQ(ModuleLockCount(), locks + 1);
  second->Release();
  EXPECT_EQ(ModuleLockCount(), locks);
  void* out = nullptr;
  EXPECT_EQ(CreateRowlink(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(ModuleLockCount(), locks);  // the refused object is gone again
}

}  // namespace
}  // namespace tessaly::client
