#!/usr/bin/env bash
# Checks the include graph between the folders of driver/: every #include "driver/X/..." in a file
# of driver/Y must point to a folder on a lower layer than Y. Because each arrow must go strictly
# down, a cycle between folders is impossible once this passes; a folder without a layer fails too,
# so a new folder has to be placed here (and in docs/STYLE.md) before it is used.
#
# Usage: check_driver_layers.sh [DRIVER_DIR]   (default: the driver/ beside this script)
set -euo pipefail

driver_dir=${1:-"$(dirname "$0")/../driver"}

# Layer of each folder: the ground (device context, settings, shared types, model table, register
# names) at 0; lifecycle/start orchestration and the module entry on top. include/ is the
# property-set header shared with the property pages and sits with the ground.
declare -A layer=(
  [core]=0 [include]=0
  [processing]=1 [usb]=1
  [hardware]=2
  [streaming]=3
  [properties]=4
  [lifecycle]=5
  [module]=6
)

status=0
while IFS= read -r -d '' file; do
  from=${file#"$driver_dir"/}
  from=${from%%/*}
  if [[ -z ${layer[$from]+set} ]]; then
    echo "driver/$from has no layer (file ${file#"$driver_dir"/})" >&2
    status=1
    continue
  fi
  while IFS= read -r target; do
    [[ $target == "$from" ]] && continue
    if [[ -z ${layer[$target]+set} ]]; then
      echo "${file#"$driver_dir"/}: includes driver/$target, which has no layer" >&2
      status=1
    elif ((layer[$target] >= layer[$from])); then
      echo "${file#"$driver_dir"/}: driver/$from (layer ${layer[$from]}) includes driver/$target" \
           "(layer ${layer[$target]}); arrows point down only" >&2
      status=1
    fi
  done < <(grep -oE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"driver/[A-Za-z0-9_]+/' "$file" |
           sed -E 's|.*"driver/([A-Za-z0-9_]+)/|\1|' | sort -u)
done < <(find "$driver_dir" -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

if ((status == 0)); then
  echo "driver/ include graph: every arrow points down"
fi
exit $status
