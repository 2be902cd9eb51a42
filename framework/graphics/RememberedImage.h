#pragma once
// A font's hold on its image: the image it is given is remembered (one
// reference taken) and the one it replaces, or holds at its end, forgotten.
// The new image is remembered before the old one is forgotten, so setting
// the image a font already holds keeps it alive. Image is any kit object
// with remember() and forget().

namespace Morvex::Graphics {

template <class Image>
class RememberedImage {
public:
    explicit RememberedImage(Image* image = nullptr) { set(image); }
    // A copy takes a reference of its own.
    RememberedImage(const RememberedImage& other) { set(other.mImage); }
    RememberedImage& operator=(const RememberedImage&) = delete;
    ~RememberedImage() { set(nullptr); }

    void set(Image* image)
    {
        if (image)
            image->remember();
        if (mImage)
            mImage->forget();
        mImage = image;
    }
    Image* get() const { return mImage; }
    Image* operator->() const { return mImage; }
    explicit operator bool() const { return mImage != nullptr; }

private:
    Image* mImage = nullptr;
};

} // namespace Morvex::Graphics
