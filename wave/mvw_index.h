// The index of an MVW file (its recordings and the frames and bytes of every slot), read
// from the trailer, or rebuilt from the block headers when a recording never got one.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "mvw_format.h"

namespace mlv {

struct MvwIndex {
  std::vector<MvwSegmentRecord> segments;
  std::vector<MvwBlockEntry> blocks;
};

// Reads the trailer when the index validity rules hold for it; *valid tells whether they
// did. Returns 0, a read error or 14. The handle may be overlapped; it is read page-aligned.
uint32_t ReadMvwTrailer(HANDLE h, bool overlapped, const MvwHeaderPage& header,
                        uint64_t fileSize, MvwIndex* out, bool* valid);

// Rebuilds the index from the block headers, which carry what the trailer would hold. A
// crash leaves the header behind the blocks on disk: slots after its count are taken while
// they hold whole, plausible blocks, and the header's block count, last-slot length and
// recordings begun are moved up to them. Slots of the header's count that hold no plausible block are kept as
// empty entries between recordings. *found: at least one recording was found.
uint32_t RebuildMvwIndex(HANDLE h, bool overlapped, MvwHeaderPage* header, uint64_t fileSize,
                         MvwIndex* out, bool* found);

}  // namespace mlv
