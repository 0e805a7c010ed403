// The outside face of the Rowlink component: its identities and its dual interface IRowlink.
// Programs normally reach the component late-bound, by ProgID and member names; callers that
// hold this header may also call through the interface's own table.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/automation/unknown.h"

namespace tessaly::client {

using automation::BSTR;
using automation::HRESULT;

// {7B3E9D12-54C6-4F08-A1D7-2C85E0F4B639}
inline constexpr automation::CLSID CLSID_Rowlink = {
    0x7B3E9D12, 0x54C6, 0x4F08, {0xA1, 0xD7, 0x2C, 0x85, 0xE0, 0xF4, 0xB6, 0x39}};
// {7B3E9D11-54C6-4F08-A1D7-2C85E0F4B639}
inline constexpr automation::IID IID_IRowlink = {
    0x7B3E9D11, 0x54C6, 0x4F08, {0xA1, 0xD7, 0x2C, 0x85, 0xE0, 0xF4, 0xB6, 0x39}};
// {7B3E9D05-54C6-4F08-A1D7-2C85E0F4B639}: the type library ROWLINKLib, version 1.0.
inline constexpr automation::GUID LIBID_ROWLINKLib = {
    0x7B3E9D05, 0x54C6, 0x4F08, {0xA1, 0xD7, 0x2C, 0x85, 0xE0, 0xF4, 0xB6, 0x39}};

// The type library's registration: ROWLINKLib, version 1.0.
inline constexpr std::string_view kTypeLibraryVersion = "1.0";
inline constexpr std::string_view kTypeLibraryHelp = "Rowlink 1.0 Type Library";
inline constexpr std::string_view kInterfaceName = "IRowlink";

// The class's registration.
inline constexpr std::string_view kClassDescription = "Rowlink Class";
inline constexpr std::string_view kRowlinkProgId = "Rowlink.Rowlink.1";
inline constexpr std::string_view kRowlinkVersionIndependentProgId = "Rowlink.Rowlink";

// Dispatch identifiers of IRowlink's members.
inline constexpr automation::DISPID DISPID_HostName = 1;
inline constexpr automation::DISPID DISPID_Port = 2;
inline constexpr automation::DISPID DISPID_ConnectionString = 3;
inline constexpr automation::DISPID DISPID_ExecSQL = 4;
inline constexpr automation::DISPID DISPID_SocketTimeout = 5;
inline constexpr automation::DISPID DISPID_DebugLevel = 6;
inline constexpr automation::DISPID DISPID_UseTLS = 7;
inline constexpr automation::DISPID DISPID_TLSCAFile = 8;
inline constexpr automation::DISPID DISPID_TLSCertificateFile = 9;
inline constexpr automation::DISPID DISPID_TLSKeyFile = 10;
inline constexpr automation::DISPID DISPID_TLSServerName = 11;

// The dual interface: IDispatch's seven operations, then these twenty-one in this order (the
// TLS properties last, so that the table of a caller built before them is unchanged).
// Accessors return S_OK and check nothing: string getters hand out a new copy that the caller
// frees (null for an unset property); string setters store a copy (null unsets); integer
// properties take any 16-bit value. ExecSQL always returns S_OK and sets *bsResult to a new
// string owned by the caller (E_POINTER for a null out pointer, E_OUTOFMEMORY when memory
// runs out).
class IRowlink : public automation::IDispatch {
 public:
  virtual HRESULT get_HostName(BSTR* pVal) = 0;
  virtual HRESULT put_HostName(BSTR newVal) = 0;
  virtual HRESULT get_Port(std::int16_t* pVal) = 0;
  virtual HRESULT put_Port(std::int16_t newVal) = 0;
  virtual HRESULT get_ConnectionString(BSTR* pVal) = 0;
  virtual HRESULT put_ConnectionString(BSTR newVal) = 0;
  virtual HRESULT ExecSQL(BSTR bsSQL, BSTR* bsResult) = 0;
  virtual HRESULT get_SocketTimeout(std::int16_t* pVal) = 0;
  virtual HRESULT put_SocketTimeout(std::int16_t newVal) = 0;
  virtual HRESULT get_DebugLevel(std::int16_t* pVal) = 0;
  virtual HRESULT put_DebugLevel(std::int16_t newVal) = 0;
  // TLS (0: the plain protocol, as before; other: TLS, verifying the server first), the
  // authorities to verify it with (unset: the system's store), the client's own certificate
  // and key files (PEM) when the server asks for one, and the name the server's certificate
  // must carry (unset: HostName).
  virtual HRESULT get_UseTLS(std::int16_t* pVal) = 0;
  virtual HRESULT put_UseTLS(std::int16_t newVal) = 0;
  virtual HRESULT get_TLSCAFile(BSTR* pVal) = 0;
  virtual HRESULT put_TLSCAFile(BSTR newVal) = 0;
  virtual HRESULT get_TLSCertificateFile(BSTR* pVal) = 0;
  virtual HRESULT put_TLSCertificateFile(BSTR newVal) = 0;
  virtual HRESULT get_TLSKeyFile(BSTR* pVal) = 0;
  virtual HRESULT put_TLSKeyFile(BSTR newVal) = 0;
  virtual HRESULT get_TLSServerName(BSTR* pVal) = 0;
  virtual HRESULT put_TLSServerName(BSTR newVal) = 0;

 protected:
  ~IRowlink() = default;
};

}  // namespace tessaly::client
