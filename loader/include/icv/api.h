// Marks what libicvloader.so exports; it is built with hidden visibility,
// so nothing else in it reaches a program that links it.
#pragma once

#define ICV_API __attribute__((visibility("default")))
