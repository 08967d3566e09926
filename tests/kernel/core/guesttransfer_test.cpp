// Moving a guest range through a host transfer piece by piece: what a partial transfer followed
// by an error, a short piece or nothing at all answers.

#include <vector>

#include "corekernel.h"
#include "kernel/guesttransfer.h"

namespace {

constexpr S32 K_EAGAIN = 11;
constexpr S32 K_EINTR = 4;

struct TransferCase {
    const char* name;
    U32 offset;                  // from the start of a page
    U32 length;
    std::vector<S32> answers;    // the transfer's answer to each piece: a count, or an errno
    S32 result;
    std::vector<U32> pieces;     // the lengths offered, in order
};

const TransferCase kTransferCases[] = {
    {"WholePages", 0, 3 * 4096, {4096, 4096, 4096}, 3 * 4096, {4096, 4096, 4096}},
    {"UnalignedRangeSplitsAtThePageEnd", 4000, 200, {96, 104}, 200, {96, 104}},
    {"ErrorAtTheFirstPieceIsTheAnswer", 0, 3 * 4096, {-K_EAGAIN}, -K_EAGAIN, {4096}},
    // Linux reports what was moved and leaves the error to the next call.
    {"ErrorAfterAPieceKeepsTheCount", 0, 3 * 4096, {4096, -K_EINTR}, 4096, {4096, 4096}},
    {"ErrorAfterTwoPiecesKeepsTheCount", 100, 3 * 4096, {3996, 4096, -K_EAGAIN}, 8092, {3996, 4096, 4096}},
    {"ShortPieceEndsTheWalk", 0, 3 * 4096, {4096, 100}, 4196, {4096, 4096}},
    {"NothingMovedEndsTheWalk", 0, 2 * 4096, {0}, 0, {4096}},
    {"EmptyRange", 0, 0, {}, 0, {}},
};

class GuestTransfer : public CoreKernel, public testing::WithParamInterface<TransferCase> {};

TEST_P(GuestTransfer, CountsWhatWasMoved) {
    const TransferCase& c = GetParam();
    std::vector<U32> offered;
    for (bool guestIsSource : {true, false}) {
        offered.clear();
        S32 result = transferGuestRange(memory, DATA + c.offset, c.length, guestIsSource, [&](U8*, U32 length) {
            offered.push_back(length);
            return offered.size() <= c.answers.size() ? c.answers[offered.size() - 1] : S32{-1000};
        });
        EXPECT_EQ(result, c.result) << (guestIsSource ? "write" : "read");
        EXPECT_EQ(offered, c.pieces) << (guestIsSource ? "write" : "read");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GuestTransfer, testing::ValuesIn(kTransferCases),
                         [](const testing::TestParamInfo<TransferCase>& info) { return info.param.name; });

}  // namespace
