#!/usr/bin/env bash
# The medium command on USB sticks as publishers format them: FAT32, exFAT
# and NTFS under the kernel's own drivers (vfat, exfat, ntfs3) and under
# FUSE (ntfs-3g, exfat-fuse). This machine's kernel may have none of them,
# so the cases (sticks_cases.sh) run in a guest that boots Debian's own
# kernel (linux-image-amd64) in qemu, on an initramfs made here from this
# machine's packages: that kernel's modules, the mkfs tools and FUSE
# daemons, bash and a few GNU tools with their libraries, busybox for the
# rest, and the builder with its libraries. Each stick is a sparse file
# here, a virtio disk there, written at most at 32 MB/s as a stick is.
# The guest's output comes back on its second serial port; it powers off
# when the cases are done.
# Runs as root (it installs the packages).
# usage: sticks_test.sh LAUNCHER SETUP_PROGRAM
. "$(dirname "$0")/lib.sh"
. "$tests_dir/../../tests/skip.sh"
launcher=$(realpath "${1:?usage: sticks_test.sh LAUNCHER SETUP_PROGRAM}")
program=$(realpath "${2:?usage: sticks_test.sh LAUNCHER SETUP_PROGRAM}")
. "$tests_dir/../../tools/packages.sh"
need_packages linux-image-amd64 qemu-system-x86 busybox-static cpio kmod xz-utils dosfstools exfatprogs \
  ntfs-3g exfat-fuse

# The builder, brought up to date by its wrapper; run in the guest as it is.
bash "$build" --version >/dev/null
builder=$(realpath "$tests_dir/../../build/medium/medium/instalar_medium")

# The kernel the archive's linux-image-amd64 depends on, not this machine's.
kernel=$(dpkg-query -W -f='${Depends}' linux-image-amd64 | grep -o 'linux-image-[^ ,]*' | head -n 1)
kernel=${kernel#linux-image-}
[ -f "/boot/vmlinuz-$kernel" ] && [ -d "/lib/modules/$kernel" ] || {
  echo "FAIL linux-image-amd64 names $kernel, whose kernel or modules are not installed"
  exit 1
}

root=$work/initramfs
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,lib/modules,etc,proc,sys,dev,mnt,tmp,tests,data}

# Each program at its path, and every library it loads at the path the
# loader looks in.
copy_program() {  # PROGRAM [AS]
  local lib
  install -D -m 755 "$1" "$root${2:-$1}"
  for lib in $(ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'); do
    [ -e "$root$lib" ] || install -D -m 755 "$(realpath "$lib")" "$root$lib"
  done
}
for name in bash find xargs sort sha256sum md5sum stat cmp mkfs.vfat mkfs.exfat mkfs.ntfs ntfs-3g \
  mount.exfat-fuse; do
  copy_program "$(command -v "$name")"
done
copy_program "$builder" /usr/bin/instalar_medium
cp /bin/busybox "$root/bin/busybox"
# bash's and the builder's locale.
[ -d /usr/lib/locale/C.utf8 ] && mkdir -p "$root/usr/lib/locale" && cp -r /usr/lib/locale/C.utf8 "$root/usr/lib/locale/"
ln -s /proc/mounts "$root/etc/mtab"

# The modules, each after those it needs, unpacked: busybox's insmod loads
# them as they are.
modules=()
for module in virtio_pci virtio_blk loop nls_cp437 nls_ascii nls_utf8 nls_iso8859-1 vfat exfat ntfs3 fuse; do
  while read -r word path; do
    [ "$word" = insmod ] || continue
    name=$(basename "$path")
    name=${name%.xz} && name=${name%.gz}
    [[ " ${modules[*]} " == *" $name "* ]] && continue
    case $path in
      *.xz) xz -dc "$path" >"$root/lib/modules/$name" ;;
      *.gz) gzip -dc "$path" >"$root/lib/modules/$name" ;;
      *) cp "$path" "$root/lib/modules/$name" ;;
    esac
    modules+=("$name")
  done < <(modprobe -S "$kernel" --show-depends "$module" 2>/dev/null || true)
done
printf '%s\n' "${modules[@]}" >"$root/lib/modules/order"

cp "$tests_dir/sticks_cases.sh" "$tests_dir/lib.sh" "$tests_dir/../../tests/skip.sh" "$root/tests/"
cp "$launcher" "$root/data/instalar.exe"
make_setups "$root/data/uno" "$program"
make_setups "$root/data/dos" "$program"
mkdir -p "$root/data/dos/Docs"
echo "léeme" >"$root/data/dos/Docs/leeme.txt"

cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t devtmpfs dev /dev && ln -s /proc/self/fd /dev/fd
mount -t proc proc /proc
mount -t sysfs sys /sys
for module in $(cat /lib/modules/order); do insmod "/lib/modules/$module"; done
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp TMPDIR=/tmp
# Every virtio disk, as the kernel names it: one stick each, in order.
disks=$(ls /sys/block | grep '^vd' | sort | sed 's|^|/dev/|')
bash /tests/sticks_cases.sh /usr/bin/instalar_medium /data $disks >/dev/ttyS1 2>&1
echo "guest status $?" >/dev/ttyS1
poweroff -f
EOF
chmod 755 "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"

# One stick for each file system, in the order sticks_cases.sh takes them.
drives=()
for i in 1 2 3 4 5; do
  truncate -s 1G "$work/stick$i.img"
  drives+=(-drive "file=$work/stick$i.img,format=raw,if=virtio,throttling.bps-write=33554432")
done

# Hardware KVM (kvm_intel, kvm_amd) boots any kernel; another /dev/kvm
# provider, such as a nested machine's PVM, boots only kernels built for it.
accel=(-accel tcg -smp 2)
how="software emulation (TCG)"
if [ -w /dev/kvm ] && { [ -d /sys/module/kvm_intel ] || [ -d /sys/module/kvm_amd ]; }; then
  accel=(-enable-kvm -cpu host -smp 2)
  how="KVM"
elif [ -e /dev/kvm ]; then
  how="software emulation (TCG): this /dev/kvm is not Intel's or AMD's, and runs no stock kernel"
fi
echo "booting Debian's kernel $kernel under $how"
guest_status=0
timeout 1500 qemu-system-x86_64 "${accel[@]}" -m 1024 -nodefaults -nographic -no-reboot -monitor none \
  -kernel "/boot/vmlinuz-$kernel" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 quiet" \
  -serial "file:$work/console.log" -serial "file:$work/guest.log" "${drives[@]}" || guest_status=$?

tr -d '\r' <"$work/guest.log" >"$work/guest.txt"
cat "$work/guest.txt"
ended=$(sed -n 's/^guest status //p' "$work/guest.txt")
if [ "$guest_status" != 0 ] || [ -z "$ended" ]; then
  echo "FAIL the guest did not end its cases (qemu's status $guest_status); its console's last lines:"
  tr -d '\r' <"$work/console.log" | tail -n 30 | sed 's/^/     /'
  exit 1
fi
[ "$ended" = 0 ]
