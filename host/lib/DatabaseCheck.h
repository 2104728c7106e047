// The host's check of the detection database, before the questions that rest on it: the file
// that the module will read (beside the machine's core library, or --database's in its place),
// decrypted once with the key that the module will be given, as the module decrypts it.
//
// The module answers a database that is absent, cannot be read, has no key, does not decrypt with
// its key or is damaged as one in which no record matched: P2P_ParseXMLData gives -1 for all of
// them. The check tells them apart, so that the questions that rest on the database fail with the
// reason instead of answering "no".
#pragma once

#include <string>

#include "HostMachine.h"
#include "OperationWatch.h"

namespace p2phost {

// Where the database and its key come from, as the user gave them.
struct DatabaseSources {
    std::string databaseFile;  // --database, as given; empty: the machine's own
    std::string keyFile;       // --key-file, as given; empty: the machine's key
    // The live machine: its key is the key file delivered beside the database. Else a machine
    // description, whose settings give the key.
    bool live = false;
};

struct DatabaseVerdict {
    bool usable = true;
    // Where the module reads the database; empty when the machine has no core library.
    std::wstring path;
    // When not usable: what failed (the operation or the decryption, the database's path and the
    // status), `reason` the message, such as "the detection database X does not decrypt with the
    // key of Y (bad padding)".
    FailedOperation failure;
};

// Reads the database through the machine's operations (below the host's watch and trace, so that
// neither sees the check), bounded by the database limit, and decrypts it with the key of the
// machine's services. The key and the text are wiped when done.
DatabaseVerdict checkDetectionDatabase(const HostMachine& machine, const DatabaseSources& sources);

}  // namespace p2phost
