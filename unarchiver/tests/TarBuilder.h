#pragma once

// Builds tar archives block by block, with full control over each field, so
// tests can make the malformed archives that real tools never write.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace tessra::unarchiver::testing {

class TarBuilder {
public:
    struct Header {
        std::string name;
        std::string prefix;
        char type = '0';
        std::string sizeField; // raw bytes for the size field; empty: octal of the data size
        uint32_t mtime = 1700000000;
    };

    TarBuilder& header(const Header& fields, uint64_t size)
    {
        std::string block(512, '\0');
        std::memcpy(block.data(), fields.name.data(), std::min<size_t>(fields.name.size(), 100));
        std::memcpy(block.data() + 345, fields.prefix.data(), std::min<size_t>(fields.prefix.size(), 155));
        writeField(block, 100, "0000644");
        if (fields.sizeField.empty()) {
            writeOctal(block, 124, size);
        } else {
            std::memcpy(block.data() + 124, fields.sizeField.data(), std::min<size_t>(fields.sizeField.size(), 12));
        }
        writeOctal(block, 136, fields.mtime);
        block[156] = fields.type;
        std::memcpy(block.data() + 257,
            "ustar\0"
            "00",
            8);
        m_data += block;
        return *this;
    }

    TarBuilder& file(const std::string& name, const std::string& content, uint32_t mtime = 1700000000)
    {
        header({ name, {}, '0', {}, mtime }, content.size());
        return data(content);
    }

    TarBuilder& folder(const std::string& name, uint32_t mtime = 1700000000)
    {
        return header({ name, {}, '5', {}, mtime }, 0);
    }

    // A pax header whose data is the given records, verbatim.
    TarBuilder& pax(const std::string& records)
    {
        header({ "PaxHeader", {}, 'x', {}, 0 }, records.size());
        return data(records);
    }

    TarBuilder& data(const std::string& bytes)
    {
        m_data += bytes;
        m_data.append((512 - bytes.size() % 512) % 512, '\0');
        return *this;
    }

    TarBuilder& end()
    {
        m_data.append(1024, '\0');
        return *this;
    }

    const std::string& bytes() const { return m_data; }

    // One pax record with its correct length prefix.
    static std::string record(const std::string& key, const std::string& value)
    {
        const std::string body = " " + key + "=" + value + "\n";
        size_t length = body.size() + 1;
        while (std::to_string(length).size() + body.size() != length) {
            ++length;
        }
        return std::to_string(length) + body;
    }

private:
    static void writeField(std::string& block, size_t offset, const char* text)
    {
        std::memcpy(block.data() + offset, text, std::strlen(text));
    }
    static void writeOctal(std::string& block, size_t offset, uint64_t value)
    {
        char field[13];
        std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(value));
        std::memcpy(block.data() + offset, field, 11);
    }

    std::string m_data;
};

} // namespace tessra::unarchiver::testing
