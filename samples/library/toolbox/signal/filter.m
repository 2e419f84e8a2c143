function y = filter(b, a, x)
% Applies a simple filter.
y = x;
end
