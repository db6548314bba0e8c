! A host program in the host's own language: loads the bundle at run time,
! finds the four entry points by their C names, opens a series, reads the
! header and then every frame several times over from OpenMP threads, and
! prints the header and a checksum per frame.
!
! usage: fortran_host BUNDLE MASTER [THREADS]
!
! Output lines (the rest of what appears on standard output is the
! bundle's own):
!   header WIDTH HEIGHT BYTES_PER_PIXEL FRAMES
!   pixel_size_bits X Y          (the two floats' bit patterns as integers)
!   frame N flag F [sum S weighted W]
! where S is the sum of the frame's pixels and W the sum of pixel i times
! (mod(i, 1021) + 1), i counted from 0, both as 64-bit integers. Exit
! status 1 when the bundle cannot be used or two reads of a frame differ.
module bundle_interfaces
  use, intrinsic :: iso_c_binding
  implicit none

  integer(c_int), parameter :: rtld_now = 2

  interface
    function dlopen(file_name, mode) bind(c, name="dlopen")
      import :: c_ptr, c_char, c_int
      character(kind=c_char), dimension(*), intent(in) :: file_name
      integer(c_int), value :: mode
      type(c_ptr) :: dlopen
    end function dlopen

    function dlsym(handle, symbol) bind(c, name="dlsym")
      import :: c_ptr, c_funptr, c_char
      type(c_ptr), value :: handle
      character(kind=c_char), dimension(*), intent(in) :: symbol
      type(c_funptr) :: dlsym
    end function dlsym

    function dlerror() bind(c, name="dlerror")
      import :: c_ptr
      type(c_ptr) :: dlerror
    end function dlerror

    function strlen(text) bind(c, name="strlen")
      import :: c_ptr, c_size_t
      type(c_ptr), value :: text
      integer(c_size_t) :: strlen
    end function strlen
  end interface

  ! The entry points as the bundle exports them: every argument a pointer.
  abstract interface
    subroutine open_entry(file_name, info, error_flag) bind(c)
      import :: c_char, c_int
      character(kind=c_char), dimension(*), intent(in) :: file_name
      integer(c_int), dimension(*), intent(out) :: info
      integer(c_int), intent(out) :: error_flag
    end subroutine open_entry

    subroutine header_entry(width, height, bytes_per_pixel, x_pixel_size, y_pixel_size, &
                            frame_count, info, error_flag) bind(c)
      import :: c_int, c_float
      integer(c_int), intent(out) :: width, height, bytes_per_pixel
      real(c_float), intent(out) :: x_pixel_size, y_pixel_size
      integer(c_int), intent(out) :: frame_count
      integer(c_int), dimension(*), intent(out) :: info
      integer(c_int), intent(out) :: error_flag
    end subroutine header_entry

    subroutine data_entry(frame_number, unused1, unused2, pixels, info, error_flag) bind(c)
      import :: c_int
      integer(c_int), intent(in) :: frame_number
      integer(c_int), intent(inout) :: unused1, unused2
      integer(c_int), dimension(*), intent(inout) :: pixels
      integer(c_int), dimension(*), intent(out) :: info
      integer(c_int), intent(out) :: error_flag
    end subroutine data_entry

    subroutine close_entry() bind(c)
    end subroutine close_entry
  end interface

contains

  ! The text of dlerror().
  function last_error() result(text)
    character(len=:), allocatable :: text
    type(c_ptr) :: message
    character(kind=c_char), pointer :: chars(:)
    integer :: i, length
    message = dlerror()
    if (.not. c_associated(message)) then
      text = "(no error text)"
      return
    end if
    length = int(strlen(message))
    call c_f_pointer(message, chars, [length])
    allocate (character(len=length) :: text)
    do i = 1, length
      text(i:i) = chars(i)
    end do
  end function last_error

  function entry_point(handle, name) result(address)
    type(c_ptr), intent(in) :: handle
    character(len=*), intent(in) :: name
    type(c_funptr) :: address
    address = dlsym(handle, name//c_null_char)
    if (.not. c_associated(address)) then
      write (*, '(a)') "fortran_host: no entry point "//name//": "//last_error()
      stop 1
    end if
  end function entry_point

end module bundle_interfaces

program fortran_host
  use, intrinsic :: iso_c_binding
  use, intrinsic :: iso_fortran_env, only: int64
  use omp_lib
  use bundle_interfaces
  implicit none

  integer, parameter :: reads_per_frame = 4
  character(len=4096) :: bundle_path, master_path, argument
  type(c_ptr) :: handle
  procedure(open_entry), pointer :: plugin_open
  procedure(header_entry), pointer :: plugin_get_header
  procedure(data_entry), pointer :: plugin_get_data
  procedure(close_entry), pointer :: plugin_close
  integer(c_int) :: info(1024), flag, width, height, bytes_per_pixel, frame_count
  real(c_float) :: x_pixel_size, y_pixel_size
  integer :: threads, n, r, i, status, used_threads
  integer(c_int), allocatable :: flags(:)
  integer(int64), allocatable :: sums(:), weighted(:)
  integer(c_int), allocatable :: pixels(:)
  integer(c_int) :: frame, unused1, unused2, read_flag
  integer(int64) :: sum_here, weighted_here

  if (command_argument_count() < 2) then
    write (*, '(a)') "usage: fortran_host BUNDLE MASTER [THREADS]"
    stop 1
  end if
  call get_command_argument(1, bundle_path)
  call get_command_argument(2, master_path)
  threads = 8
  if (command_argument_count() >= 3) then
    call get_command_argument(3, argument)
    read (argument, *) threads
  end if

  handle = dlopen(trim(bundle_path)//c_null_char, rtld_now)
  if (.not. c_associated(handle)) then
    write (*, '(a)') "fortran_host: cannot load "//trim(bundle_path)//": "//last_error()
    stop 1
  end if
  call c_f_procpointer(entry_point(handle, "plugin_open"), plugin_open)
  call c_f_procpointer(entry_point(handle, "plugin_get_header"), plugin_get_header)
  call c_f_procpointer(entry_point(handle, "plugin_get_data"), plugin_get_data)
  call c_f_procpointer(entry_point(handle, "plugin_close"), plugin_close)

  call plugin_open(trim(master_path)//c_null_char, info, flag)
  if (flag /= 0) then
    write (*, '(a,i0)') "fortran_host: plugin_open failed with ", flag
    stop 1
  end if
  call plugin_get_header(width, height, bytes_per_pixel, x_pixel_size, y_pixel_size, &
                         frame_count, info, flag)
  if (flag /= 0) then
    write (*, '(a,i0)') "fortran_host: plugin_get_header failed with ", flag
    stop 1
  end if
  write (*, '(a,4(1x,i0))') "header", width, height, bytes_per_pixel, frame_count
  write (*, '(a,2(1x,i0))') "pixel_size_bits", transfer(x_pixel_size, 0_c_int), &
    transfer(y_pixel_size, 0_c_int)

  ! Every frame is read reads_per_frame times, the reads of one frame spread
  ! over the threads.
  allocate (flags(frame_count*reads_per_frame), sums(frame_count*reads_per_frame), &
            weighted(frame_count*reads_per_frame))
  used_threads = 0
  !$omp parallel num_threads(threads) default(shared) &
  !$omp private(pixels, frame, unused1, unused2, read_flag, info, sum_here, weighted_here, i)
  !$omp single
  used_threads = omp_get_num_threads()
  !$omp end single
  allocate (pixels(int(width, int64)*height))
  !$omp do schedule(dynamic, 1)
  do n = 1, frame_count*reads_per_frame
    frame = int(mod(n - 1, frame_count) + 1, c_int)
    unused1 = 0
    unused2 = 0
    pixels = 0
    call plugin_get_data(frame, unused1, unused2, pixels, info, read_flag)
    sum_here = 0
    weighted_here = 0
    if (read_flag == 0) then
      do i = 1, size(pixels)
        sum_here = sum_here + int(pixels(i), int64)
        weighted_here = weighted_here + int(pixels(i), int64)*int(mod(i - 1, 1021) + 1, int64)
      end do
    end if
    flags(n) = read_flag
    sums(n) = sum_here
    weighted(n) = weighted_here
  end do
  !$omp end do
  deallocate (pixels)
  !$omp end parallel
  call plugin_close()

  status = 0
  do n = 1, frame_count
    do r = 1, reads_per_frame - 1
      i = n + r*frame_count
      if (flags(i) /= flags(n) .or. sums(i) /= sums(n) .or. weighted(i) /= weighted(n)) then
        write (*, '(a,i0)') "fortran_host: reads differ for frame ", n
        status = 1
      end if
    end do
    if (flags(n) == 0) then
      write (*, '(a,1x,i0,a,i0,a,i0,a,i0)') "frame", n, " flag ", flags(n), " sum ", sums(n), &
        " weighted ", weighted(n)
    else
      write (*, '(a,1x,i0,a,i0)') "frame", n, " flag ", flags(n)
    end if
  end do
  write (*, '(a,i0,a,i0,a)') "fortran_host: ", frame_count*reads_per_frame, " reads on ", &
    used_threads, " threads"
  if (status /= 0) stop 1
end program fortran_host
