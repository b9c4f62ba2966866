// The notice the update client keeps from the server's news reply, as the album's notice line
// shows it.
//
// Threads: a value; copied between threads by its owners.
#pragma once

#include <string>

struct ServerNews {
    std::u16string headline;
    std::u16string message;
    std::u16string link;
};
