// The model of the favourites page: it holds nothing itself and re-emits the favourites store's
// Changed, so that the page follows the store.
#pragma once
#include <boost/signals2/connection.hpp>

#include "manager/core/Document.h"

class FavoritesModel : public Document {
public:
    // Makes sure the process-wide store exists and follows it.
    FavoritesModel();
    ~FavoritesModel() override;

private:
    boost::signals2::connection connection_;
};
