// The call protocol of `p2pdetect call`: one JSON request per line in, one JSON response per
// line out, every export of the module callable against one machine that lives for the run.
//
// Request: {"call": "<export>", ...the fields it takes}, each field optional:
//   methods:                          product, key2, key3 (0), result ({}; null: a null pointer)
//   GenericP2p_IsProcessRunning:      result, skipVersionRead (false), exeName (""),
//                                     useProductVersion (false)
//   P2PUtil_IsRunning:                result, exeName
//   GenericP2p_ProcessIdsByArguments: product, key2, key3
//   P2P_ParseXMLData:                 product
//   P2P_CheckRunningProcess:          candidates ([]), offset, dataSize, data ("")
//   P2P_IsRunningAdvancedDetection:   product, result
//   P2P_TerminateAdvancedDetection:   product
// A method's `version` and `input` are null pointers. A result property is written {}, {"int":
// 1}, {"string": "..."} or {"list": [...]}.
//
// Response: status; result (for the calls that take one; null for a null pointer); recorded
// (the statuses CErrorInfo kept during the call, {"status","file","line"}); terminated_pids (the
// pids that the call's terminations ended); and the out-values pids, candidates or
// terminated of the routines that have them. A line that is not a valid request gets
// {"error": "..."}; the run goes on.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "LoadedModule.h"
#include "TALVO/Platform.h"

namespace p2phost {

class CallSession {
  public:
    // `terminations` records the terminations on the machine in use; each response reports the
    // pids that its call ended.
    CallSession(const LoadedModule& module, TALVO::TerminationRecorder& terminations)
        : module_(module), terminations_(terminations) {}

    // The response line (without its newline) to one request line. Never throws.
    std::string respond(std::string_view line);

  private:
    const LoadedModule& module_;
    TALVO::TerminationRecorder& terminations_;
};

// Answers every line of `in` on `out`, flushing after each response. Stops at the first response
// that cannot be written, with no further request answered: false then, errno as the failed
// write left it (0 when it gave none).
bool runCallProtocol(std::istream& in, std::ostream& out, CallSession& session);

// The fields of each call, for --help.
std::string callProtocolHelp();

}  // namespace p2phost
