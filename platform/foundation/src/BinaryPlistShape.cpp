/*
 * Walks the object graph of a binary property list straight from its bytes, so that malformed,
 * cyclic, too deep or heavily shared input is turned away before a real parser builds it. check()
 * reads the trailer at the end of the data, loads the offset table into offsets_ and passes the
 * top object to walk(). walk() finds a container's references through container() and reference(),
 * which rely on sizes and bounds that check() has already verified, so check() is the only way in.
 */
#include "BinaryPlistShape.h"

#include <tessra/foundation/KeyedArchive.h>

#include <cstring>
#include <vector>

namespace tessra::foundation::detail {

namespace {

constexpr qsizetype headerSize = 8;
constexpr qsizetype trailerSize = 32;

Error shapeError(const QString& text)
{
    // Code 1 is the value that KeyedArchive.cpp calls notAnArchive, in the same error domain.
    return Error::withDescription(keyedArchiveErrorDomain, 1, text);
}

// Takes 1 to 8 bytes, most significant first: the bytes 0x01 0x02 give 0x0102, or 258.
quint64 readBigEndian(const unsigned char* bytes, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

struct Container {
    quint64 refsAt = 0; // position of the first reference
    quint64 refCount = 0;
};

// Holds a bare pointer into the QByteArray, so the array must outlive the checker.
class ShapeChecker {
public:
    explicit ShapeChecker(const QByteArray& data)
        : data_(reinterpret_cast<const unsigned char*>(data.constData()))
        , size_(static_cast<quint64>(data.size()))
    {
    }

    Result<void> check(int maxDepth)
    {
        // The size test comes first: it lets memcmp read eight bytes and keeps the trailer pointer
        // inside the data.
        if (size_ < headerSize + trailerSize || std::memcmp(data_, "bplist00", headerSize) != 0) {
            return shapeError(QStringLiteral("The data is not a binary property list"));
        }
        // Bytes 6 and 7 of the trailer give the widths of offsets and references. From byte 8
        // follow three 64-bit numbers: object count, top object and table position.
        const unsigned char* trailer = data_ + size_ - trailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        count_ = readBigEndian(trailer + 8, 8);
        const quint64 top = readBigEndian(trailer + 16, 8);
        tableAt_ = readBigEndian(trailer + 24, 8);
        const quint64 tableLimit = size_ - trailerSize;
        // The table size is tested by division, since count_ * offsetSize_ could overflow. With
        // 100 bytes between the table's start and the trailer and 2-byte offsets, at most 50
        // objects pass. This also bounds the resize below by the size of the data.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || count_ == 0 || top >= count_
            || tableAt_ < headerSize || tableAt_ > tableLimit || count_ > (tableLimit - tableAt_) / offsetSize_) {
            return shapeError(QStringLiteral("The property list's trailer is malformed"));
        }
        offsets_.resize(count_);
        for (quint64 i = 0; i < count_; ++i) {
            offsets_[i] = readBigEndian(data_ + tableAt_ + i * offsetSize_, offsetSize_);
            // Objects lie between the header and the table. Refusing other offsets here lets
            // container() read the marker byte without a test of its own.
            if (offsets_[i] < headerSize || offsets_[i] >= tableAt_) {
                return shapeError(QStringLiteral("The property list's offset table is malformed"));
            }
        }
        return walk(top, maxDepth);
    }

private:
    // Open means that the container is on the stack, so meeting it again is a cycle. Done means
    // that its height and expanded size are final.
    enum class Mark : unsigned char { Unseen, Open, Done };

    // The references of object `index` when it is a container.
    std::optional<Container> container(quint64 index, bool& malformed) const
    {
        malformed = false;
        quint64 at = offsets_[index];
        const unsigned char marker = data_[at];
        const int kind = marker >> 4;
        // The high half of the marker byte tells the kind: 0xA is an array, 0xC a set and 0xD a
        // dictionary. Anything else is treated as a scalar without references.
        if (kind != 0xA && kind != 0xC && kind != 0xD) {
            return std::nullopt;
        }
        quint64 count = marker & 0x0F;
        ++at;
        // A low half of 0xF means that the count follows as an integer object, whose own low half
        // is the power of two of its width: 0x11 announces two bytes. Widths above eight bytes are
        // refused.
        if (count == 0x0F) {
            if (at >= tableAt_ || (data_[at] >> 4) != 0x1 || (data_[at] & 0x0F) > 3) {
                malformed = true;
                return std::nullopt;
            }
            const int width = 1 << (data_[at] & 0x0F);
            ++at;
            if (at + static_cast<quint64>(width) > tableAt_) {
                malformed = true;
                return std::nullopt;
            }
            count = readBigEndian(data_ + at, width);
            at += static_cast<quint64>(width);
        }
        // Dividing the remaining space avoids overflow for a huge count. A dictionary stores key
        // references and then value references, so it needs twice the room, and count * 2 below
        // cannot wrap.
        const quint64 available = (tableAt_ - at) / refSize_;
        if (count > available || (kind == 0xD && count > available / 2)) {
            malformed = true;
            return std::nullopt;
        }
        return Container { at, kind == 0xD ? count * 2 : count };
    }

    quint64 reference(const Container& c, quint64 i) const
    {
        return readBigEndian(data_ + c.refsAt + i * refSize_, refSize_);
    }

    Result<void> walk(quint64 top, int maxDepth)
    {
        // Post-order walk with an explicit stack; each object's height and
        // expanded size are computed once.
        struct Frame {
            quint64 index;
            Container refs;
            quint64 next;
        };
        std::vector<Mark> marks(count_, Mark::Unseen);
        std::vector<int> heights(count_, 1);
        std::vector<quint64> expanded(count_, 1);
        // A tree needs one reference per node; twice the data size leaves room
        // for uniqued scalars while stopping exponential sharing.
        const quint64 expansionLimit = size_ * 2 + 64;
        std::vector<Frame> stack;

        // Scalars become Done without being pushed, while containers must fit the depth limit
        // first. The flag tells a malformed container from a scalar, as both come back empty.
        auto open = [&](quint64 index) -> Result<void> {
            bool malformed = false;
            const std::optional<Container> refs = container(index, malformed);
            if (malformed) {
                return shapeError(QStringLiteral("A container of the property list is malformed"));
            }
            if (!refs) {
                marks[index] = Mark::Done;
                return {};
            }
            if (static_cast<int>(stack.size()) + 1 > maxDepth) {
                return shapeError(QStringLiteral("The property list nests too deeply"));
            }
            marks[index] = Mark::Open;
            stack.push_back(Frame { index, *refs, 0 });
            return {};
        };

        if (Result<void> opened = open(top); !opened) {
            return opened;
        }
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.refs.refCount) {
                const quint64 done = frame.index;
                marks[done] = Mark::Done;
                stack.pop_back();
                if (!stack.empty()) {
                    const quint64 parent = stack.back().index;
                    // The finished container is charged to its parent here, because the parent's
                    // next has already moved past it.
                    heights[parent] = std::max(heights[parent], heights[done] + 1);
                    // Capping at one above the limit keeps the sums from overflowing while still
                    // showing the excess.
                    expanded[parent] = std::min(expansionLimit + 1, expanded[parent] + expanded[done]);
                    if (expanded[parent] > expansionLimit) {
                        return shapeError(QStringLiteral("The property list expands too far"));
                    }
                }
                continue;
            }
            // Advancing next before open() matters: a push may move the frames and leave this
            // reference dangling.
            const quint64 child = reference(frame.refs, frame.next++);
            if (child >= count_) {
                return shapeError(QStringLiteral("The property list refers to a missing object"));
            }
            if (marks[child] == Mark::Open) {
                return shapeError(QStringLiteral("The property list holds a container inside itself"));
            }
            if (marks[child] == Mark::Done) {
                const quint64 parent = frame.index;
                // A shared container is not walked again, so its stored height is added to the
                // current depth: height 3 under a stack of 2 reaches level 5.
                if (heights[child] + static_cast<int>(stack.size()) > maxDepth) {
                    return shapeError(QStringLiteral("The property list nests too deeply"));
                }
                heights[parent] = std::max(heights[parent], heights[child] + 1);
                // Each use of a shared object adds its full expanded size. Containers that each
                // hold the previous one twice grow as 1, 3, 7, 15, so a small file could otherwise
                // stand for a huge tree.
                expanded[parent] = std::min(expansionLimit + 1, expanded[parent] + expanded[child]);
                if (expanded[parent] > expansionLimit) {
                    return shapeError(QStringLiteral("The property list expands too far"));
                }
                continue;
            }
            if (Result<void> opened = open(child); !opened) {
                return opened;
            }
            // Nothing was pushed for a scalar, so the back of the stack is still its parent.
            if (marks[child] == Mark::Done) {
                // A scalar: count it on the next turn through the Done branch.
                --stack.back().next;
            }
        }
        return {};
    }

    const unsigned char* data_;
    quint64 size_;
    int offsetSize_ = 0;
    int refSize_ = 0;
    quint64 count_ = 0;
    quint64 tableAt_ = 0;
    std::vector<quint64> offsets_;
};

} // namespace

Result<void> checkBinaryPlistShape(const QByteArray& data, int maxDepth)
{
    return ShapeChecker(data).check(maxDepth);
}

} // namespace tessra::foundation::detail
