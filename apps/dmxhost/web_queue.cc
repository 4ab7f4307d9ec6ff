/*
 * Carries tasks from the server threads to the host's thread and their replies back. Call queues a
 * Pending holding a promise, wakes the host through the signal wake pipe and waits on the future.
 * The host's thread calls Serve between events; a task that pumps events can make Serve run again
 * nested, and then only read-only tasks are taken. Close answers every queued task with 503 and
 * refuses new ones.
 */
#include "web_queue.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "stop_signals.h"

namespace dmxhost {

std::string ErrorBody(int number, const std::string& message) {
  return nlohmann::json{{"error", number}, {"message", message}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

WebReply WebQueue::Call(Task task, bool readOnly, std::chrono::milliseconds timeout) {
  auto pending = std::make_shared<Pending>();
  pending->task = std::move(task);
  pending->readOnly = readOnly;
  std::future<WebReply> answer = pending->reply.get_future();
  {
    kepdmx::sync::MutexLock lock(mutex_);
    // Checked under the same lock as the push, so no task can be queued after Close has emptied
    // the queue.
    if (closed_) return {503, ErrorBody(0, "dmxhost is ending")};
    queue_.push_back(pending);
  }
  NotifySignalWake();
  // The Pending is shared, so a task left queued after the timeout can still be run and its
  // promise set.
  if (answer.wait_for(timeout) != std::future_status::ready) {
    // Left in the queue: the host answers it later, to nobody.
    return {503, ErrorBody(0, "dmxhost is busy (a message box or a command holds it)")};
  }
  return answer.get();
}

void WebQueue::Serve() {
  for (;;) {
    std::shared_ptr<Pending> next;
    {
      kepdmx::sync::MutexLock lock(mutex_);
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        // depth_ above 0 means this Serve is nested inside a running task: changing tasks are
        // skipped but stay queued for the outer Serve.
        if (depth_ > 0 && !(*it)->readOnly) continue;
        next = *it;
        queue_.erase(it);
        break;
      }
    }
    // Returns once no task it may run is left.
    if (next == nullptr) return;
    ++depth_;
    WebReply reply;
    try {
      reply = next->task();
    } catch (const std::exception& error) {
      // Only std::exception is turned into a 500 reply.
      reply = {500, ErrorBody(0, error.what())};
    }
    --depth_;
    next->reply.set_value(std::move(reply));
  }
}

void WebQueue::Close() {
  std::deque<std::shared_ptr<Pending>> left;
  {
    kepdmx::sync::MutexLock lock(mutex_);
    closed_ = true;
    left.swap(queue_);
  }
  for (auto& p : left) p->reply.set_value({503, ErrorBody(0, "dmxhost is ending")});
}

}  // namespace dmxhost
