// The base of every observable model of the manager: windows connect to Changed, and the model
// emits it after it has changed. Slots run synchronously, in connection order, on the emitting thread.
#pragma once
#include <boost/signals2/signal.hpp>

class Document {
public:
    Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    virtual ~Document() = default;

    boost::signals2::signal<void()> Changed;
};
