/*
 * Walks the input records until one shows the product to be present, through the member's record
 * test or a running process, and may then ask signature detection. `found` stops the walk and bars
 * that last step, while `status` carries the latest failure forward. A success leaves one new
 * "0.0" in the result, appended either here or by the process routine.
 */
#include "common/ProductVersionFamily.h"

#include <string>

#include "TALVO/TALVOCore.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect {
namespace {

// The routine appends "0.0" itself when it finds the process; its status never becomes the
// method's, only its sign counts.
bool processRuns(TALVO::typeProperty* result, const std::wstring& processName) {
    return GenericP2p_IsProcessRunning(result, false, processName, false) >= 0;
}

}  // namespace

int32_t runProductVersionMethod(const ProductVersionMethod& method, int32_t productId,
                                int32_t lookupKey2, int32_t lookupKey3,
                                const TALVO::CSoftwareVersion* version,
                                TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    int32_t status = -1;
    bool found = false;
    TALVO::typeProperty inputs;
    // A failed lookup skips only the records: `status` stays -1, and the signature step can still
    // find the product.
    if (loadMethodInputs(productId, lookupKey2, lookupKey3, version, inputs) >= 0) {
        const int32_t count = recordCount(inputs);
        for (int32_t index = 0; index < count && !found; ++index) {
            TALVO::typeProperty inputRecord;
            inputs.getVecVal(index, inputRecord);
            VersionRecordFields fields;
            for (const InputKey& key : method.keys) {
                // Each key must fill a field: `fieldOf` gives null for an unknown key, and
                // applying a null member pointer is undefined behaviour.
                const int32_t readStatus =
                    record(inputRecord.getMapVal(key.wide, fields.*fieldOf(key)), kP2pCommon);
                // Already recorded: a missing key ends the call before anything else is asked.
                if (readStatus < 0) {
                    return readStatus;
                }
            }
            if (method.fallback == ProcessFallback::BeforeTest &&
                processRuns(result, fields.processName)) {
                // No append here, since the process routine has already added its "0.0"; another
                // would leave two for one product.
                status = 0;
                found = true;
                break;
            }
            const RecordVerdict verdict =
                method.test != nullptr ? method.test(fields) : RecordVerdict::failed(-1);
            switch (verdict.kind) {
                case RecordVerdict::Kind::Found:
                    result->addVecVal(kFoundVersion);
                    status = 0;
                    found = true;
                    break;
                case RecordVerdict::Kind::EndsCall:
                    return method.recordsFinalStatus ? record(verdict.status, kP2pCommon)
                                                     : verdict.status;
                case RecordVerdict::Kind::Failed:
                    // Overwritten by each failing record: if the first fails with -3 and the
                    // second with -1, the call returns -1 unless a fallback finds the product.
                    status = verdict.status;
                    if (method.fallback == ProcessFallback::AfterFailedTest &&
                        processRuns(result, fields.processName)) {
                        status = 0;
                        found = true;
                    }
                    break;
            }
        }
    }
    // The signature side is asked only when the records had their say without finding it; the
    // reading replaces whatever the detection cache held.
    if (!found && method.signatureProductId && productId == *method.signatureProductId &&
        P2P_ParseXMLData(productId) >= 0) {
        // Reached only after the reading succeeded; a failed one leaves `status` as the records
        // set it, so its own code never reaches the caller.
        result->addVecVal(kFoundVersion);
        status = 0;
    }
    return method.recordsFinalStatus ? record(status, kP2pCommon) : status;
}

}  // namespace p2pdetect
