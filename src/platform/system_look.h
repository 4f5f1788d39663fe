// Desktop look the toolkit should match.
//
//   wants_light_background()  true where the desktop's own dialogs use the
//                             lighter grey (220, 220, 220).
#pragma once

bool wants_light_background();
