// The line format of reply lines and the chat store's files: one line is
// split in place; joining its fields again must give the same fields back.
#include "foundation/proto.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    std::string line = fuzz::text(data, size);
    proto_line pl;
    proto_split(line.data(), &pl);
    if (pl.count < 1 || pl.count > proto_max_fields)
        std::abort();
    std::vector<std::string> fields;
    for (int i = 0; i < pl.count; i++) {
        fields.emplace_back(pl_s(&pl, i));
        (void)pl_l(&pl, i);
    }
    (void)pl_s(&pl, pl.count);

    std::string joined(2 * line.size() + 2 * proto_max_fields + 16, '\0');
    int pos = 0;
    for (int i = 0; i < pl.count; i++) {
        pos = proto_add(joined.data(), pos, int(joined.size()), fields[size_t(i)].c_str(), i == 0);
        if (pos < 0)
            std::abort();   // the buffer holds every field escaped
    }
    proto_line again;
    proto_split(joined.data(), &again);
    if (again.count != pl.count)
        std::abort();
    for (int i = 0; i < pl.count; i++)
        if (fields[size_t(i)] != pl_s(&again, i))
            std::abort();
    return 0;
}
