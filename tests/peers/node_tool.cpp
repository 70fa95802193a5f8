// The node codec for the service stand-in, which has none of its own: reads
// lines "dec HEX" (a frame's plaintext) and "enc JSON" (a node) and answers
// each with one line: the node as JSON, or the plaintext as hex; "err" when
// the input is not a frame or a node.
#include "foundation/mem.h"
#include "node_json.h"
#include "wire/codec.h"

#include <iostream>
#include <string>
#include <vector>

int main()
{
    if (!mem_init())
        return 20;
    std::string line;
    while (std::getline(std::cin, line)) {
        wn_arena a{};
        std::string out = "err";
        if (line.compare(0, 4, "dec ") == 0) {
            std::vector<uint8_t> plain = peertest::unhex(line.substr(4));
            if (wn_node* n = wn_decode(&a, plain.data(), long(plain.size())))
                out = peertest::node_to_json(n);
        } else if (line.compare(0, 4, "enc ") == 0) {
            wn_node* n = peertest::node_from_json(&a, std::string_view(line).substr(4));
            long size = n ? wn_encoded_size(n) : -1;
            if (size > 0) {
                std::vector<uint8_t> buf(static_cast<size_t>(size));
                if (wn_encode(n, buf.data(), size) == size)
                    out = peertest::hex(buf.data(), buf.size());
            }
        }
        ar_free(&a);
        std::cout << out << std::endl;
    }
    mem_cleanup();
    return 0;
}
