// The product's name and version.
#pragma once

#define ZEM_PRODUCT_NAME "Vastrel Korvane Client Launcher"
#define ZEM_VERSION "12.5.4.9877"
