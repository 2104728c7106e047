// The running check and termination that answer from the detection cache.
#include <algorithm>
#include <string>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "common/DetectionCache.h"
#include "p2pdetect/Exports.h"

namespace {

// The part of a path after its last backslash (or slash, in the paths of a Linux machine), or
// the whole path when it holds none.
std::wstring exeFileName(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Whether the process of `image`, listed with `path`, still runs the image that matched (where
// the machine tells the identity): 1 and its pid, 0, or negative when it could not be told.
int32_t sameImage(const p2pdetect::MatchedImage& image, const std::wstring& path, int32_t& pid) {
    if (image.identified) {
        const int32_t descriptor = TALVO::CFileUtils::OpenProcessImage(image.pid, path);
        if (descriptor < 0) {
            return descriptor == -1 ? 0 : descriptor;  // -1: it runs that image no longer
        }
        TALVO::FileStamp stamp;
        const int32_t stamped = TALVO::CFileUtils::GetFileStamp(descriptor, stamp);
        TALVO::CFileUtils::CloseFile(descriptor);
        if (stamped < 0) {
            return stamped;
        }
        if (stamp.volume != image.volume || stamp.file != image.file) {
            return 0;
        }
    }
    pid = image.pid;
    return 1;
}

// Whether the process still runs the image that matched: 1 (it does, `pid` its pid), 0 (it does
// not), or negative when the lookup could not tell. A process whose image was read is the one
// meant: its pid, listed with the same path, running the same image (where the machine tells
// the identity), so that another process of that path, running the file now there, is never
// taken for it. An executable without a known image is found by its path.
int32_t stillRuns(const p2pdetect::DetectedExecutable& executable, int32_t& pid) {
    pid = 0;
    const p2pdetect::MatchedImage& image = executable.image;
    const std::wstring exe = exeFileName(executable.path);
    // The first process of the path, which is most often the one meant.
    int32_t first = 0;
    const int32_t found =
        TALVO::CProcessUtils::GetProcessPidByEXEAndPath(exe, executable.path, first);
    if (image.pid == 0) {
        pid = first;
        return found < 0 ? found : first != 0 ? 1 : 0;
    }
    if (found >= 0 && first == image.pid) {
        return sameImage(image, executable.path, pid);
    }
    std::vector<int32_t> pids;
    std::vector<std::wstring> paths;
    const int32_t listed = TALVO::CProcessUtils::GetProcessImagesByEXE(exe, pids, paths);
    if (listed < 0 && listed != TALVO::kStatusNoSuchProcess && listed != TALVO::kStatusIncomplete) {
        return listed;
    }
    bool listedHere = false;
    for (std::size_t i = 0; i < pids.size() && i < paths.size(); ++i) {
        listedHere = listedHere || (pids[i] == image.pid && paths[i] == executable.path);
    }
    if (!listedHere) {
        // Where a process's path could not be read, the one meant may be it.
        return listed == TALVO::kStatusIncomplete ? listed : 0;
    }
    return sameImage(image, executable.path, pid);
}

}  // namespace

// Any recognised executable that runs makes the product running: the answer is 1 when some
// successful lookup found a process, 0 when lookups succeeded and none did. Every executable is
// looked up, so a later executable that is not running cannot hide an earlier one that is.
extern "C" int32_t P2P_IsRunningAdvancedDetection(int32_t productId, TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    int32_t status = -1;
    bool anyRunning = false;
    std::vector<std::wstring> running;  // the paths of which a process was found running
    for (const p2pdetect::DetectedExecutable& executable :
         p2pdetect::detectionCache().executables(productId)) {
        // Another process of a path found running adds nothing to the answer.
        if (std::find(running.begin(), running.end(), executable.path) != running.end()) {
            continue;
        }
        int32_t pid = 0;
        const int32_t runs = stillRuns(executable, pid);
        if (runs == 1) {
            running.push_back(executable.path);
        }
        if (runs < 0) {
            continue;
        }
        status = 0;
        anyRunning = anyRunning || runs == 1;
    }
    if (status == 0) {
        result->setVal(anyRunning ? 1 : 0);
    }
    return status;
}

// An executable that is not running is skipped, so that the running ones after it are still
// terminated. Only the processes whose images matched are ended, never another process of the
// same path. A process that survives its termination, or a termination that fails, ends the pass
// at once; what was terminated before stays terminated.
extern "C" int32_t P2P_TerminateAdvancedDetection(int32_t productId, int32_t& terminated) {
    terminated = 0;
    int32_t terminatedCount = 0;
    for (const p2pdetect::DetectedExecutable& executable :
         p2pdetect::detectionCache().executables(productId)) {
        int32_t pid = 0;
        if (stillRuns(executable, pid) != 1) {
            continue;
        }
        int32_t processTerminated = 0;
        const int32_t status =
            TALVO::CProcessUtils::TerminateProcessByProcessID(pid, processTerminated);
        if (status < 0) {
            return status;
        }
        if (processTerminated == 0) {
            return 0;
        }
        ++terminatedCount;
    }
    terminated = terminatedCount > 0 ? 1 : 0;
    return 0;
}
