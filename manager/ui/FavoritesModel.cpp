/*
 * Subscribes to the store's signal for exactly the model's lifetime, so no emission reaches a
 * destroyed model.
 */
#include "manager/ui/FavoritesModel.h"

#include "manager/core/FavoritesManager.h"

FavoritesModel::FavoritesModel() : connection_(GetFavoritesManager().Changed.connect([this] { Changed(); })) {}

FavoritesModel::~FavoritesModel() { connection_.disconnect(); }
