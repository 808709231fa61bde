# Sourced by bench/run: the updater's digest check and unpacking of a
# 100 MB release tarball (update_install: SHA-256 of the file, then the
# checked libarchive extraction into a staging folder, synced) against
# sha256sum followed by tar xzf of the same file.
update_install="$build/bench/update_install"
if ! cmake --build "$build" --target update_install >/dev/null 2>&1 || [ ! -x "$update_install" ]; then
  echo "== updater: skipped (update_install is built only with the application) =="
  return 0
fi

updater_dir="$work/updater"
mkdir -p "$updater_dir/release/Vaderuzuze/bin" "$updater_dir/release/Vaderuzuze/lib" \
  "$updater_dir/release/Vaderuzuze/share/vaderuzuze" "$updater_dir/parent" "$updater_dir/tar"
cp "$update_install" "$updater_dir/release/Vaderuzuze/bin/vaderuzuze"
# 100 MB that do not compress and 100 MB of text that does, in 10 MB files.
for i in $(seq 1 10); do
  head -c $((10 * 1024 * 1024)) /dev/urandom >"$updater_dir/release/Vaderuzuze/lib/blob$i.bin"
done
for i in $(seq 1 10); do
  { yes "Vaderuzuze release payload line $i, repeated to make a compressible library file." || true; } |
    head -c $((10 * 1024 * 1024)) >"$updater_dir/release/Vaderuzuze/lib/text$i.txt"
done
printf 'version=9.9\nbuild=999\n' >"$updater_dir/release/Vaderuzuze/share/vaderuzuze/user-install"
tar -czf "$updater_dir/release.tar.gz" -C "$updater_dir/release" Vaderuzuze
size=$(stat -c %s "$updater_dir/release.tar.gz")
digest=$(sha256sum "$updater_dir/release.tar.gz" | cut -d' ' -f1)

updater_clean() { rm -rf "$updater_dir"/parent/.Vaderuzuze.update-* "$updater_dir"/tar/*; sync; }
echo "== updater: digest check and unpacking of a $((size / 1000000)) MB release tarball (median of $runs) =="
t_update=$(timed_median "$runs" 1 updater_clean "$update_install" "$updater_dir/release.tar.gz" "$digest" 9.9 999 \
  "$updater_dir/parent")
t_tar=$(timed_median "$runs" 1 updater_clean bash -c "sha256sum '$updater_dir/release.tar.gz' >/dev/null &&
  tar xzf '$updater_dir/release.tar.gz' -C '$updater_dir/tar'")
report "update_install (sha256 + unpack)" "$t_update" "sha256sum; tar xzf" "$t_tar"
echo "goal: at most 1.3 times the reference's time"
updater_clean
