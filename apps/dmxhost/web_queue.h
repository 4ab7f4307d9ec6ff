// Requests from the web console's server threads for the host's thread: the
// control and the session are only touched there. A server thread queues a
// task and waits for its answer; the host's thread is woken through the
// signals' wake pipe (stop_signals.h), so every wait of the host (input, a
// command's wait, the control's DoEvents) ends when a request arrives, and
// runs the queue between events (ConsoleHost::RunActivities).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "kepdmx_sync/mutex.h"
#include "kepdmx_sync/thread_annotations.h"

namespace dmxhost {

// What a request answers: an HTTP status and a JSON body.
struct WebReply {
  int status = 200;
  std::string body;
};

class WebQueue {
 public:
  using Task = std::function<WebReply()>;

  // Server threads: runs task on the host's thread and returns its reply;
  // 503 when the host does not take it within timeout or the queue is closed.
  // readOnly: it may run while another request's call into the control pumps
  // events (a read of the window while Autoinit runs); a changing request
  // waits until that call has returned.
  WebReply Call(Task task, bool readOnly, std::chrono::milliseconds timeout);

  // Host's thread: runs the queued tasks (only the read-only ones inside
  // another task).
  void Serve();
  // Answers what is queued with 503 and refuses further tasks.
  void Close();

 private:
  struct Pending {
    Task task;
    bool readOnly = false;
    std::promise<WebReply> reply;
  };

  kepdmx::sync::Mutex mutex_;
  std::deque<std::shared_ptr<Pending>> queue_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
  int depth_ = 0;  // tasks running on the host's thread, nested by its event pump
};

// {"error": N, "message": "..."}: N the control's error number, 0 for the host's.
std::string ErrorBody(int number, const std::string& message);

}  // namespace dmxhost
