// The window side of the model and view scheme: a window derives from View<Self> after its
// framework base, and the model's Changed signal makes it update itself through Self::UpdateView.
// Nothing is called at connection time; the window shows its model once it asks itself or the
// model next changes.
#pragma once
#include <boost/signals2/connection.hpp>

#include "manager/core/Document.h"

template <typename Self>
class View {
public:
    // The model is not owned and outlives the window.
    explicit View(Document& model) : model_(&model), connection_(model.Changed.connect([this] { OnModelChanged(); })) {}
    virtual ~View() { connection_.disconnect(); }

    View(const View&) = delete;
    View& operator=(const View&) = delete;

protected:
    Document& Model() const noexcept { return *model_; }

private:
    void OnModelChanged() { static_cast<Self*>(this)->UpdateView(); }

    Document* model_;
    boost::signals2::connection connection_;
};
