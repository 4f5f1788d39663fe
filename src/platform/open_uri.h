// Hands a web address to the desktop's default handler.
//
//   open_web_page(uri)  starts the handler for uri and returns at once; a
//                       failure is not reported, as nothing waits for it.
#pragma once

void open_web_page(const char *uri);
