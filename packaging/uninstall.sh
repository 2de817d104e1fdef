#!/bin/sh
# Removes what ./install.sh put in place (add --system for an install made with it).
exec "$(cd "$(dirname "$0")" && pwd)/install.sh" --uninstall "$@"
