#pragma once

// A tray host for tools and tests: a bus connection that follows bus restarts (host_bus.h), a
// watcher that items register with (watcher.h), a client that reads an item, mirrors its menu
// as hosts do and clicks its entries (item_client.h, mirror.h), and a host that caches the menu a
// level at a time (caching_host.h).

#include "lib/systray/host/caching_host.h"
#include "lib/systray/host/host_bus.h"
#include "lib/systray/host/item_client.h"
#include "lib/systray/host/mirror.h"
#include "lib/systray/host/watcher.h"
