// The product's picture, res/<id>.png beside the programs: the About box
// shows it, and every window and box of the client and the updater carries
// it as its icon.
#pragma once

inline constexpr int kProductPictureId = 147;
