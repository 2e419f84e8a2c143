/*
 * Checks what the stream base classes do without help from a real stream: set_size reports
 * failure, and copied streams keep separate state. A minimal stream whose calls set one stored
 * status serves as the subject.
 */
#include <cvstreams/MTrandomAccessStream.hpp>

#include <gtest/gtest.h>

namespace {

// The smallest complete stream: enough to reach the base's own behaviour.
class NullStream : public Mut::MTrandomAccessStream {
public:
    int32_t read(void*, uint64_t, uint64_t& delivered) override
    {
        delivered = 0;
        return status(0);
    }
    int32_t write(const void*, uint64_t, uint64_t&) override { return status(-1); }
    int32_t flush() override { return status(0); }
    bool eom() const override { return true; }
    int32_t copy(Mut::MTstream*) override { return status(-1); }
    int32_t status() override { return status_; }
    int32_t rewind() override { return status(0); }
    int32_t open(const fl::filesystem::upath&) override { return status(-1); }
    int32_t close() override { return status(0); }

protected:
    int32_t status(int32_t value) override { return status_ = value; }

private:
    int32_t status_ = 0;
};

TEST(MTstream, SetSizeOfThePlainBaseReportsFailure)
{
    NullStream s;
    Mut::MTstream& base = s;
    EXPECT_EQ(base.set_size(0), -1);
    EXPECT_EQ(base.set_size(1024), -1);
}

TEST(MTstream, CopiesAreIndependentObjects)
{
    // The refused write leaves -1 in a, which b takes over when copied. The flush then sets b
    // alone to 0, so a still holds -1 until the assignment brings the 0 across.
    NullStream a;
    uint64_t written = 0;
    a.write(nullptr, 0, written);
    NullStream b(a);
    EXPECT_EQ(b.status(), -1);
    b.flush();
    EXPECT_EQ(a.status(), -1);
    EXPECT_EQ(b.status(), 0);
    a = b;
    EXPECT_EQ(a.status(), 0);
}

}  // namespace
