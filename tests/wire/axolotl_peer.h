// The python3-axolotl peer (axolotl_peer.py) as a co-process: one JSON
// request a line in, one JSON answer a line out.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class axolotl_peer {
public:
    axolotl_peer()
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]), close(in[1]), close(out[0]), close(out[1]);
            execl("/usr/bin/python3", "python3", ZT_SOURCE_DIR "/tests/wire/axolotl_peer.py", (char*)nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~axolotl_peer()
    {
        std::fclose(to_);
        std::fclose(from_);
        int status;
        waitpid(pid_, &status, 0);
    }
    axolotl_peer(const axolotl_peer&) = delete;
    axolotl_peer& operator=(const axolotl_peer&) = delete;

    // Sends one request (a JSON object's text) and returns the answer line.
    std::string call(const std::string& request)
    {
        std::fputs((request + "\n").c_str(), to_);
        std::fflush(to_);
        std::string line;
        int c;
        while ((c = std::fgetc(from_)) != EOF && c != '\n')
            line += char(c);
        return line;
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// A string or number member of a flat JSON answer; "" when it is absent.
inline std::string json_get(const std::string& json, const std::string& key)
{
    std::string k = "\"" + key + "\": ";
    size_t p = json.find(k);
    if (p == std::string::npos)
        return "";
    p += k.size();
    if (json[p] == '"')
        return json.substr(p + 1, json.find('"', p + 1) - p - 1);
    size_t e = json.find_first_of(",}", p);
    return json.substr(p, e - p);
}
