// The running executables as the signature check's full pass reaches them, gathered once per
// listing of the process table, with the bytes at the places of a reading plan read from each
// image through the one open that tells it apart from the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/DetectionCache.h"
#include "common/ReadingPlan.h"

namespace p2pdetect {

// The processes' entries in the order a full pass reaches them: one lookup of processes per
// distinct name (ignoring case), in the order of the listing of names, each path once per process
// that runs it. Each distinct image is kept once (its position, in the order of its first entry),
// told apart by its identity, not by its path: two processes of one path may run different
// images (one of them started before its file was replaced). Where the machine tells no
// identity, the path stands for it.
//
// Each image is opened once, through the image its first process runs: its stamp tells its
// identity, and the places of the plan are read from that descriptor in a few coalesced reads
// (sorted, merged where the gap between them is small). The places held are the plan's first
// ones within a budget per image and in all; the bytes of a place beyond it, and of a read that
// failed, are unknown, and the check reads the file itself as it would without a plan.
//
// Immutable once gathered, so shared freely across threads.
struct RunningImages {
    enum class Held : unsigned char { Match, NoMatch, Unknown };

    // By entry.
    std::vector<std::wstring> paths;
    std::vector<MatchedImage> images;
    std::vector<uint32_t> order;    // the image's position
    std::vector<uint32_t> pathIds;  // the path's number among the distinct texts of `paths`
    std::unordered_map<std::wstring, uint32_t> pathId;  // each distinct text's number
    // By position: its first entry, and whether the image could not be opened.
    std::vector<uint32_t> distinct;
    std::vector<bool> cannotOpen;

    const std::wstring& path(uint32_t position) const { return paths[distinct[position]]; }
    int32_t pid(uint32_t position) const { return images[distinct[position]].pid; }

    // The calls of the gathering that failed (not the lookups' "no such process"), in order. A
    // later reading that answers from the gathering makes them again (failsAsBefore), so that
    // whoever watches the core's operations sees each reading's failures as a gathering of its
    // own would show them.
    struct Failure {
        enum class Call : unsigned char { Names, Images, Open, Stamp };
        Call call;
        std::wstring text;  // the name looked up, or the image's path
        int32_t pid = 0;
        int32_t status = 0;
    };
    std::vector<Failure> failures;
    // Makes the failed calls again: true when each fails as it did, so that the gathering stands.
    bool failsAsBefore() const;

    // The plan whose places are read, and how many of its first places are held.
    std::shared_ptr<const ReadingPlan> plan;
    std::size_t held = 0;

    // The index of `place` among the held places, or ReadingPlan::kNone.
    std::size_t heldPlace(RecordPlace place) const;
    // Whether the image at `position` has the bytes `expected` (the held place's size of them) at
    // the held place `place`; Unknown where its bytes there could not be read. `possible` false:
    // a record that no byte can match.
    Held compare(std::size_t place, uint32_t position, const unsigned char* expected,
                 bool possible) const;
    // The position of the image that the process of `image` runs as an entry of `path` shows it,
    // where it is one of these.
    std::optional<uint32_t> positionOf(const MatchedImage& image, const std::wstring& path) const;
    // The same for the process of the entry `entry`: positionOf(images[entry], paths[entry]).
    std::optional<uint32_t> positionOfEntry(uint32_t entry) const;

    // Gathers them now, reading the places of `plan` (none when null).
    static std::shared_ptr<const RunningImages> gather(std::shared_ptr<const ReadingPlan> plan);

  private:
    enum State : unsigned char { kUnknown, kHeld, kShort };
    void read(int32_t descriptor, uint32_t position, std::vector<unsigned char>& scratch);

    std::size_t capacity_ = 0;           // positions the columns below have room for
    std::vector<std::size_t> column_;    // by held place: where its column starts in bytes_
    std::vector<unsigned char> bytes_;   // by held place, by position: its bytes
    std::vector<unsigned char> states_;  // by held place, by position: a State
    // The held places sorted by offset, and the coalesced reads over them.
    struct Read {
        uint64_t offset;
        uint32_t count;
        std::size_t first, last;  // the span of `sorted_` that it covers
    };
    std::vector<uint32_t> sorted_;
    std::vector<Read> reads_;
    std::unordered_map<int32_t, uint32_t> entryOfPid_;
};

// The images gathered for `plan` in the listing that the process lookups answer from now
// (CProcessUtils::GetProcessListingNumber): gathered again when the listing or the plan is
// another. The last gathering is kept for the next call. Safe across threads.
std::shared_ptr<const RunningImages> runningImagesOf(
    const std::shared_ptr<const ReadingPlan>& plan);

}  // namespace p2pdetect
