#pragma once

// The persisted-recordset text: the database layer saves a recordset in its XML persistence
// format into a file of its own that lives in memory, and the file comes back as one text. The
// executor answers with that text as it is (pass-through form) or hands it to MSDTDToOurDTD
// (converted form).

#include <memory>
#include <string>
#include <string_view>

namespace tessaly::platform {
class Recordset;
}

namespace tessaly::sql {

// The text given when no file can be made, or the saved file cannot be read.
inline constexpr std::string_view kConversionFailureText = "ERROR: Conversion failure";
// The name of every such file (seen as /memfd:DTZ in /proc/PID/fd).
inline constexpr std::string_view kTemporaryFilePrefix = "DTZ";

// Has `recordset` save its current and following records (Recordset::Save, kPersistXml) into
// a fresh anonymous memory file (memfd; Save is given its /proc/self/fd path), and returns the
// file's bytes with each line feed turned into
// "\r\n" and one more "\r\n" behind the last piece: "A\nB\n" gives "A\r\nB\r\n\r\n", an
// empty file "\r\n", and lines ended by "\r\n" end in "\r\r\n".
//
// Failures become the returned text:
//   no memory file can be made, or it cannot be read back      kConversionFailureText
//   Save throws DatabaseError                                  the message of its code
//                                                              (automation::HresultMessage)
// Every call makes a file of its own, so calls on any number of threads never share one; no
// folder holds it, and its memory is freed before the call returns, on every path. The file
// is read back in pieces, each freed once it is in the text, so that the call holds little
// more than the text at any time.
//
// A Save that fails for a limit of the result (DatabaseError kErrorTimeLimit after a cancel,
// kErrorResultTooLarge) is not a failure of the persisting: its DatabaseError passes to the
// caller, who answers with the limit's failure. So does ResultTooLarge, thrown before the text
// is read back when it would be longer than `max_bytes` (0: no bound).
//
// Throws platform::DatabaseError (E_POINTER) for a null `recordset`, and lets every other
// exception (memory) pass to the caller. The reference is released when the call ends.
std::string PersistRecordsetXml(std::shared_ptr<platform::Recordset> recordset,
                                std::size_t max_bytes = 0);

}  // namespace tessaly::sql
