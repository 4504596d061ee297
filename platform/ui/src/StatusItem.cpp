/*
 * Stores the image path and menu it is given.
 */
#include "ui/StatusItem.h"

namespace ui {

StatusItem::StatusItem(std::string imagePath, Menu menu) : imagePath_(std::move(imagePath)), menu_(std::move(menu)) {}

} // namespace ui
