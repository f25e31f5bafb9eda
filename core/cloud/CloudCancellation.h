#pragma once

#include "core/net/HttpClient.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace kestrelink {

// Cancels a running cloud library operation from any thread. Copies share one flag: the
// caller keeps a copy and hands one to the operation. Cancelling aborts the request in
// flight at once (an upload stops sending) and the operation ends as `CloudCancelled`.
class CloudCancellation {
public:
    CloudCancellation();

    void cancel() const;
    bool isCancelled() const;

private:
    friend class CloudLibraryClient;
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
        HttpClient::SendHandle inFlight;
    };
    std::shared_ptr<State> m_state;
};

} // namespace kestrelink
